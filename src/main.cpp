// Program entry: configuration, the HTTP server, the readiness wait, then the window (or,
// without a display, the backend alone until SIGINT/SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "config/config_template.hpp"
#include "core/log.hpp"
#include "model/app_info.hpp"
#include "nodert/manager.hpp"
#include "router/server.hpp"
#include "shell/backend_service.hpp"
#include "shell/load_config.hpp"
#include "shell/startup.hpp"
#include "shell/window.hpp"

using namespace skyvane;

namespace {

[[noreturn]] void Die(const std::string& msg) {
  log::Print(msg);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

int main() {
  // Signals are taken synchronously by the main thread; every thread started later inherits
  // the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  shell::ConfigPaths paths = shell::ResolveConfigPaths();
  if (!paths.data_dir.empty()) {
    // Installed: entered before the configuration loads, so its relative directories resolve here.
    if (auto r = shell::EnterDataDir(paths.data_dir); !r) Die(r.error().Text());
    log::Printf("以安装方式运行：数据保存在 {}，配置文件 {}", paths.data_dir, paths.main);
  }
  auto cfg = shell::LoadConfig(paths.main, paths.overlay,
                               paths.use_template ? config::configTemplate : std::string_view{});
  if (!cfg) Die(cfg.error().Text());

  // Finding or downloading Node.js can take minutes: it runs beside the server start-up, and
  // the bridge's first use waits for the same install. Desktop builds keep the default base
  // directory under the user's cache.
  nodert::Manager::Default().Preload();

  auto server = router::NewServer(*cfg);
  if (!server) Die(server.error().Text());
  net::HttpServer* http = server->http.get();

  std::thread serve([http, port = cfg->Port] {
    log::Printf("后端 HTTP 服务已启动: http://127.0.0.1:{}", port);
    auto r = http->ListenAndServe();
    if (!r && !Is(r.error(), net::ErrServerClosed)) Die("后端服务启动失败: " + r.error().Text());
  });
  shell::WaitBackendReady(http->Addr());

  std::string base_url = fmt::format("http://127.0.0.1:{}", cfg->Port);
  if (shell::WindowAvailable() && !shell::Headless()) {
    shell::BackendService backend({"vantrel", std::string(model::AppVersion), base_url, cfg->APIToken});
    // Ctrl+C or SIGTERM closes the window like the user would.
    std::thread([stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      shell::QuitWindow();
    }).detach();
    // Desktop channels show through the window while it runs.
    server->app->notifier->SetDesktopSink(
        [](const std::string& title, const std::string& body) { return shell::NotifyDesktop(title, body); });
    auto run = shell::RunWindow({.url = base_url + "/ui/", .info = backend.Info()});
    server->app->notifier->SetDesktopSink({});
    if (!http->Close(std::chrono::seconds(5))) log::Print("部分连接未能在 5 秒内结束，强制退出");
    serve.join();
    router::Quiesce(*server->app);
    if (!run) Die(run.error().Text());
    std::fflush(nullptr);
    std::_Exit(0);
  }

  log::Printf("以无窗口模式运行，界面地址 {}/ui/，按 Ctrl+C 退出", base_url);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  // A handler that ignores its cancellation must not keep the program from exiting.
  if (!http->Close(std::chrono::seconds(5))) log::Print("部分连接未能在 5 秒内结束，强制退出");
  serve.join();
  router::Quiesce(*server->app);
  // Detached connection threads may still be unwinding: skip static destructors.
  std::fflush(nullptr);
  std::_Exit(0);
}
