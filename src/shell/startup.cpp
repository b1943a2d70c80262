#include "shell/startup.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/fs.hpp"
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

bool Absolute(const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; }

// $XDG_… when absolute, else $HOME/<fallback>; nullopt without a usable HOME.
std::optional<fs::path> XdgDir(const std::optional<std::string>& value, const std::optional<std::string>& home,
                               const char* fallback) {
  if (Absolute(value)) return fs::path(*value);
  if (Absolute(home)) return fs::path(*home) / fallback;
  return std::nullopt;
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

bool InstalledLayout(const std::string& exe_dir) {
  fs::path dir = fs::path(exe_dir).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();  // "…/bin/"
  std::error_code ec;
  return dir.filename() == "bin" && fs::is_directory(dir.parent_path() / "share" / "skyvane", ec);
}

ConfigPaths ResolveConfigPaths(const std::optional<std::string>& config_file_env,
                               const std::optional<std::string>& exe_dir, const XdgEnv& xdg) {
  ConfigPaths p;
  if (!config_file_env && exe_dir && InstalledLayout(*exe_dir)) {
    auto config_home = XdgDir(xdg.config_home, xdg.home, ".config");
    auto data_home = XdgDir(xdg.data_home, xdg.home, ".local/share");
    if (config_home && data_home) {
      std::error_code ec;
      p.main = (*config_home / "skyvane" / "config.yaml").string();
      p.use_template = !fs::exists(p.main, ec);
      p.overlay = OverlayBeside(p.main);
      p.data_dir = (*data_home / "skyvane").string();
      return p;
    }
  }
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
  XdgEnv xdg{Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME")};
  if (!Absolute(xdg.home)) {
    // Started without HOME (some service managers): the account's home directory.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) xdg.home = pw->pw_dir;
  }
  return ResolveConfigPaths(Env("CONFIG_FILE"), exe_dir, xdg);
}

Result<void> EnterDataDir(const std::string& dir) {
  if (auto r = MkdirAll(dir, 0755); !r) return Fail(Error::WrapPrefix("创建数据目录失败: ", r.error()));
  if (::chdir(dir.c_str()) != 0) return Fail(Error::WrapPrefix("进入数据目录失败: ", OSError("chdir", dir, errno)));
  return {};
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
