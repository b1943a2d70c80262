// The window module (skyvane-window.so): one GTK window with a web view showing the
// interface. It links GTK and WebKitGTK and nothing of the program, so only a process that
// shows a window pays for them; see shell/window_abi.h for the interface.
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "../window_abi.h"

namespace {

std::atomic<bool> gtk_quit_requested{false};
void (*log_line)(const char*) = nullptr;

// The interface's own address: its loads are retried while the backend starts, and its first
// complete load takes the placeholder away.
std::string interface_url;
GtkWidget* placeholder = nullptr;
bool load_failed = false;
bool loaded_once = false;
bool software_fallback_done = false;

void Log(const char* line) {
  if (log_line != nullptr) {
    log_line(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

// Desktop notifications. Callers on any thread queue them here; the main loop sends them,
// since GApplication is not thread-safe.
struct DesktopNotifications {
  std::mutex mu;
  bool running = false;       // the main loop runs and will take the queue
  std::string unavailable;    // why none can be sent while the window runs; empty: they can
  std::deque<std::pair<std::string, std::string>> queue;  // title, body
};
DesktopNotifications desktop;
GApplication* notify_app = nullptr;  // main thread only
unsigned notify_seq = 0;              // main thread only

int Fail(char* err, size_t errlen, const char* msg) {
  if (err != nullptr && errlen > 0) std::snprintf(err, errlen, "%s", msg);
  return 1;
}

bool IsInterface(const char* uri) {
  return uri != nullptr && std::strncmp(uri, interface_url.c_str(), interface_url.size()) == 0;
}

bool UsableRenderNode() {
  glob_t g{};
  bool usable = false;
  if (glob("/dev/dri/renderD*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && !usable; ++i) {
      int fd = open(g.gl_pathv[i], O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        usable = true;
        close(fd);
      }
    }
  }
  globfree(&g);
  return usable;
}

// Without a usable GPU render node (Xvfb, virtual machines, remote sessions) WebKit's DMA-BUF
// renderer may never hand a frame over and the view stays black; the shared-memory path draws
// everywhere. It must be decided before GTK and the web process start; a user's own setting
// always wins.
void PreferSoftwareRenderingWithoutGpu() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr ||
      std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr)
    return;
  if (UsableRenderNode()) return;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  Log("未找到可用的 GPU 渲染设备，网页改用软件绘制");
}

gboolean QuitIdle(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

struct PendingLoad {
  WebKitWebView* view;
  std::string uri;
};

gboolean LoadAgain(gpointer p) {
  auto* r = static_cast<PendingLoad*>(p);
  webkit_web_view_load_uri(r->view, r->uri.c_str());
  g_object_unref(r->view);
  delete r;
  return G_SOURCE_REMOVE;
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* err, gpointer) {
  load_failed = true;
  // Only our own interface, and only when the backend could not be reached (a refused
  // connection comes as a GIO error): downloads and other pages keep WebKit's own handling.
  bool unreachable = (err->domain == WEBKIT_NETWORK_ERROR && err->code != WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     (err->domain == G_IO_ERROR && err->code != G_IO_ERROR_CANCELLED);
  if (!unreachable) return FALSE;
  if (uri == nullptr || interface_url != uri) return FALSE;
  g_timeout_add(700, LoadAgain, new PendingLoad{WEBKIT_WEB_VIEW(g_object_ref(view)), uri});
  return TRUE;
}

int MainResponseStatus(WebKitWebView* view) {
  WebKitWebResource* res = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* resp = res != nullptr ? webkit_web_resource_get_response(res) : nullptr;
  return resp != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(resp)) : 0;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) {
    load_failed = false;
    return;
  }
  // A failed load also ends with FINISHED; a retry or WebKit's error page follows it.
  if (event != WEBKIT_LOAD_FINISHED || load_failed) return;
  if (placeholder != nullptr) {
    gtk_widget_destroy(placeholder);
    placeholder = nullptr;
  }
  // Anything else that finished (an error page has no status, an HTTP error its own) is
  // still shown rather than hidden under the placeholder, but it is not the interface.
  int status = MainResponseStatus(view);
  if (!loaded_once && IsInterface(webkit_web_view_get_uri(view)) && status >= 200 && status < 300) {
    loaded_once = true;
    Log("界面已载入");
  }
}

// A web process that dies leaves the window blank. Where GPU acceleration is broken its
// accelerated compositing is the likely cause, so the one retry runs without it.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (software_fallback_done) {
    Log("网页进程再次意外退出");
    return;
  }
  software_fallback_done = true;
  Log("网页进程意外退出，改用软件绘制重新载入界面");
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_load_uri(view, interface_url.c_str());
}

// Shown at once over the web view, which can take many seconds to draw its first frame on a
// loaded machine: the window says it is starting instead of looking dead.
GtkWidget* NewPlaceholder() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#skyvane-starting { background-color: rgba(245,246,248,1); }"
                                  "#skyvane-starting label { color: #5f6671; font-size: 15px; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(box, "skyvane-starting");
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(inner, TRUE);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 28, 28);
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(inner), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), gtk_label_new("正在启动…"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), inner, TRUE, TRUE, 0);
  return box;
}

// Registers the application under which notifications are sent. NON_UNIQUE: a second
// instance keeps its own window and sends its own notifications instead of turning into a
// remote of the first. Without a session bus GApplication still registers, but there is
// nothing to send through; either way the window runs.
void StartDesktopNotifications(const char* app_id) {
  std::string reason;
  if (app_id == nullptr || !g_application_id_is_valid(app_id)) {
    reason = "应用标识无效";
  } else {
    GApplication* app = g_application_new(app_id, G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      reason = std::string("注册应用失败: ") + (error != nullptr ? error->message : "未知错误");
      g_clear_error(&error);
      g_object_unref(app);
    } else if (g_application_get_dbus_connection(app) == nullptr) {
      reason = "未连接到会话总线（D-Bus）";
      g_object_unref(app);
    } else {
      notify_app = app;
    }
  }
  if (!reason.empty()) Log(("桌面通知不可用：" + reason).c_str());
  std::lock_guard lk(desktop.mu);
  desktop.running = true;
  desktop.unavailable = reason;
}

// Called once the main loop has ended: later callers are told no window runs, and what was
// still queued is dropped with the loop that would have sent it.
void StopDesktopNotifications() {
  std::lock_guard lk(desktop.mu);
  desktop.running = false;
  desktop.queue.clear();
}

gboolean SendQueuedNotifications(gpointer) {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lk(desktop.mu);
    batch.swap(desktop.queue);
  }
  for (const auto& [title, body] : batch) {
    // D-Bus strings must be UTF-8; file names and ffmpeg's messages need not be.
    gchar* valid_title = g_utf8_make_valid(title.c_str(), -1);
    gchar* valid_body = g_utf8_make_valid(body.c_str(), -1);
    GNotification* n = g_notification_new(valid_title);
    g_notification_set_body(n, valid_body);
    g_free(valid_title);
    g_free(valid_body);
    // An id of its own, so that a notification does not replace the one before it.
    std::string id = "skyvane-" + std::to_string(++notify_seq);
    g_application_send_notification(notify_app, id.c_str(), n);
    g_object_unref(n);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" {

int skyvane_window_abi_version(void) { return SKYVANE_WINDOW_ABI_VERSION; }

int skyvane_window_run(const SkyvaneWindowSpec* spec, char* err, size_t errlen) {
  if (spec == nullptr || spec->abi_version != SKYVANE_WINDOW_ABI_VERSION)
    return Fail(err, errlen, "窗口模块与程序版本不符");
  log_line = spec->log;
  PreferSoftwareRenderingWithoutGpu();
  if (!gtk_init_check(nullptr, nullptr)) return Fail(err, errlen, "无法初始化窗口环境（GTK）");
  // The sender's name where the desktop shows one.
  g_set_application_name(spec->title);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(spec->binding_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec->title);
  gtk_window_set_default_size(GTK_WINDOW(window), spec->width, spec->height);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  GdkRGBA bg{245 / 255.0, 246 / 255.0, 248 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

  // The view stays mapped under the placeholder so that it loads and renders meanwhile.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  placeholder = NewPlaceholder();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), placeholder);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  // The interface comes from our own backend: if it is not answering yet (a slow start), try
  // again shortly instead of leaving an error page.
  interface_url = spec->url;
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec->url);
  gtk_widget_show_all(window);
  StartDesktopNotifications(spec->app_id);
  // A quit asked for before the loop runs is still queued as an idle callback; this covers
  // one asked for before that.
  if (!gtk_quit_requested) gtk_main();
  StopDesktopNotifications();
  return 0;
}

int skyvane_window_notify(const char* title, const char* body, char* err, size_t errlen) {
  std::lock_guard lk(desktop.mu);
  if (!desktop.running) return Fail(err, errlen, "窗口未运行");
  if (!desktop.unavailable.empty()) return Fail(err, errlen, desktop.unavailable.c_str());
  // One wake-up for a burst: the first queued schedules the send of all of them.
  if (desktop.queue.empty()) g_idle_add(SendQueuedNotifications, nullptr);
  desktop.queue.emplace_back(title != nullptr ? title : "", body != nullptr ? body : "");
  return 0;
}

void skyvane_window_quit(void) {
  gtk_quit_requested = true;
  g_idle_add(QuitIdle, nullptr);
}

}  // extern "C"
