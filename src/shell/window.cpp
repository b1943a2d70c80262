// The window loader: the GTK/WebKit code lives in skyvane-window.so (shell/gtk/), opened
// with dlopen only when there is a display, so a headless server never maps those libraries.
#include "shell/window.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/url.hpp>

#include "core/json.hpp"
#include "core/log.hpp"
#include "shell/startup.hpp"
#include "shell/window_abi.h"

namespace skyvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "skyvane-window.so";

struct Module {
  SkyvaneWindowRunFn run = nullptr;
  SkyvaneWindowQuitFn quit = nullptr;
};

std::atomic<bool> quit_requested{false};
std::atomic<SkyvaneWindowQuitFn> module_quit{nullptr};
std::atomic<SkyvaneWindowNotifyFn> module_notify{nullptr};

// The page asks `window.BackendService.Info()` once at load. The answer carries the token,
// so the script defines it only for pages of our own origin (WebKit's allow-lists cannot name
// a port).
std::string BindingScript(const model::AppInfo& info, const std::string& origin) {
  return "if (location.origin === " + json::Encode(json::value(origin)) +
         ") window.BackendService = Object.freeze({ Info: () => Promise.resolve(" + json::Encode(model::ToJson(info)) +
         ") });";
}

std::string OriginOf(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return url;
  return std::string(u->scheme()) + "://" + std::string(u->encoded_host_and_port());
}

// SKYVANE_WINDOW_MODULE alone when set (tests point it at a build or at nothing); otherwise
// beside the executable (build tree), then the installed layout bin/ → lib/skyvane/.
std::vector<std::string> Candidates() {
  if (const char* env = std::getenv("SKYVANE_WINDOW_MODULE"); env != nullptr && *env != '\0') return {env};
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  return {(dir / kModuleName).string(), (dir / ".." / "lib" / "skyvane" / kModuleName).lexically_normal().string()};
}

Module Load() {
  std::vector<std::string> candidates = Candidates();
  std::string path;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) {
      path = c;
      break;
    }
  }
  if (path.empty()) {
    std::string tried;
    for (const auto& c : candidates) tried += (tried.empty() ? "" : "、") + c;
    log::Printf("未找到窗口模块 {}（查找了 {}），不显示窗口", kModuleName, tried);
    return {};
  }
  // Never closed: GTK cannot be unloaded once initialised.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    log::Printf("窗口模块 {} 无法加载（{}），不显示窗口", path, why != nullptr ? why : "未知错误");
    return {};
  }
  auto abi = reinterpret_cast<SkyvaneWindowAbiFn>(dlsym(handle, "skyvane_window_abi_version"));
  Module m{reinterpret_cast<SkyvaneWindowRunFn>(dlsym(handle, "skyvane_window_run")),
           reinterpret_cast<SkyvaneWindowQuitFn>(dlsym(handle, "skyvane_window_quit"))};
  auto notify = reinterpret_cast<SkyvaneWindowNotifyFn>(dlsym(handle, "skyvane_window_notify"));
  if (abi == nullptr || m.run == nullptr || m.quit == nullptr || notify == nullptr ||
      abi() != SKYVANE_WINDOW_ABI_VERSION) {
    log::Printf("窗口模块 {} 与本程序版本不符，不显示窗口", path);
    return {};
  }
  module_quit = m.quit;
  module_notify = notify;
  return m;
}

const Module& Loaded() {
  static const Module m = Load();
  return m;
}

}  // namespace

bool WindowAvailable() {
  // Checked before loading: without a display the module is not even opened.
  if (Headless()) return false;
  return Loaded().run != nullptr;
}

Result<void> RunWindow(const WindowOptions& opts) {
  if (Headless() || Loaded().run == nullptr) return Fail(Error::New("窗口模块不可用"));
  if (quit_requested) return {};
  std::string script = BindingScript(opts.info, OriginOf(opts.url));
  SkyvaneWindowSpec spec{
      .abi_version = SKYVANE_WINDOW_ABI_VERSION,
      .title = opts.title.c_str(),
      .width = opts.width,
      .height = opts.height,
      .url = opts.url.c_str(),
      .binding_script = script.c_str(),
      .app_id = opts.app_id.c_str(),
      .log = +[](const char* line) { log::Print(line); },
  };
  char err[512] = {};
  if (Loaded().run(&spec, err, sizeof err) != 0) return Fail(Error::New(err[0] != '\0' ? err : "窗口运行失败"));
  return {};
}

void QuitWindow() {
  quit_requested = true;
  if (auto quit = module_quit.load()) quit();
}

Result<void> NotifyDesktop(const std::string& title, const std::string& body) {
  // Read without loading: only a window that runs can show one.
  auto notify = module_notify.load();
  if (notify == nullptr) return Fail(Error::New("窗口未运行"));
  char err[512] = {};
  if (notify(title.c_str(), body.c_str(), err, sizeof err) != 0) {
    return Fail(Error::New(err[0] != '\0' ? err : "窗口未能接收通知"));
  }
  return {};
}

}  // namespace skyvane::shell
