#include "shell/startup.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/gofmt.hpp"
#include "core/log.hpp"

namespace skyvane::shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string OverlayBeside(const std::string& main) {
  fs::path dir = fs::path(main).parent_path();
  return dir.empty() ? "config.local.yaml" : (dir / "config.local.yaml").string();
}

// One TCP dial with a time-out, by non-blocking connect and poll.
bool Dial(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = res; ai != nullptr && !ok; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

}  // namespace

ConfigPaths ResolveConfigPaths(const std::optional<std::string>& config_file_env,
                               const std::optional<std::string>& exe_dir) {
  ConfigPaths p;
  std::string candidate = config_file_env && !config_file_env->empty() ? *config_file_env : "config.yaml";
  if (config_file_env) {
    p.main = candidate;
  } else {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      p.main = candidate;
    } else if (exe_dir) {
      p.main = (fs::path(*exe_dir) / "config.yaml").string();
      p.use_template = !fs::exists(p.main, ec);
    } else {
      p.main = candidate;
      p.use_template = true;
    }
  }
  p.overlay = OverlayBeside(p.main);
  return p;
}

ConfigPaths ResolveConfigPaths() {
  std::optional<std::string> exe_dir;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) exe_dir = exe.parent_path().string();
  return ResolveConfigPaths(Env("CONFIG_FILE"), exe_dir);
}

void WaitBackendReady(const std::string& addr, std::chrono::milliseconds limit) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return;
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  std::string target = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    if (Dial(host, port, std::chrono::milliseconds(300))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  log::Printf("警告：等待后端端口 {} 就绪超时（{}），界面将先启动，请求会自动重试", target,
              FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(limit)));
}

bool Headless() {
  auto set = [](const char* n) {
    const char* v = std::getenv(n);
    return v != nullptr && *v != '\0';
  };
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace skyvane::shell
