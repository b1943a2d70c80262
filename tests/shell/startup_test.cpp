// Runs the built executable to check how start-up ends: fatal configuration problems and a
// taken port stop it with status 1 and the right message; SIGTERM stops it cleanly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "shell/startup.hpp"
#include "support/child_process.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testsupport::TempDir;
using namespace std::chrono_literals;

// A listening socket on a free loopback port, held for the test's lifetime.
struct HeldPort {
  int fd = -1;
  int port = 0;
  HeldPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~HeldPort() { close(fd); }
};

int FreePort() {
  HeldPort p;
  return p.port;
}

TEST(Startup, FatalPathsExitWithStatusOne) {
  HeldPort taken;
  TempDir no_programs;
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string config_yaml;  // written to the working directory when not empty
    std::string want;
  } cases[] = {
      {"bad integer variable", {{"RECORD_MAX_CONCURRENT", " 5"}}, "",
       "环境变量 RECORD_MAX_CONCURRENT 不是合法整数: \" 5\""},
      {"malformed config.yaml", {}, "port: [unclosed\n", "解析配置文件 config.yaml 失败: yaml 解析失败: "},
      {"unknown server mode", {{"SERVER_MODE", "fast"}}, "", "server_mode \"fast\""},
      {"no ffmpeg in the plugin directory or on PATH", {{"PATH", no_programs.Path().string()}}, "",
       "初始化 ffmpeg 插件失败: 未找到 ffmpeg 可执行文件，请将 ffmpeg 放入 plugin/ffmpeg 目录或将其加入系统 PATH"},
      {"port taken", {{"PORT", std::to_string(taken.port)}}, "",
       "后端服务启动失败: listen tcp 127.0.0.1:" + std::to_string(taken.port) + ": bind: address already in use"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.config_yaml.empty()) std::ofstream(dir.Path() / "config.yaml") << c.config_yaml;
    auto env = testing::MinimalEnv();
    env["PORT"] = std::to_string(FreePort());
    for (const auto& [k, v] : c.env) env[k] = v;
    ChildProcess p({SKYVANE_EXE}, env, dir.Path());
    auto status = p.Wait(20s);
    ASSERT_TRUE(status.has_value()) << c.name << " did not exit";
    EXPECT_EQ(*status, 1) << c.name;
    EXPECT_NE(p.Stderr().find(c.want), std::string::npos) << c.name << "\n" << p.Stderr();
  }
}

TEST(Startup, PortTakenLogsStartMessageFirst) {
  HeldPort taken;
  TempDir dir;
  auto env = testing::MinimalEnv();
  env["PORT"] = std::to_string(taken.port);
  ChildProcess p({SKYVANE_EXE}, env, dir.Path());
  ASSERT_EQ(p.Wait(20s), 1);
  auto started = p.Stderr().find("后端 HTTP 服务已启动: http://127.0.0.1:" + std::to_string(taken.port));
  auto failed = p.Stderr().find("后端服务启动失败");
  ASSERT_NE(started, std::string::npos) << p.Stderr();
  EXPECT_LT(started, failed);
}

TEST(Startup, TemplateUsedAndSigtermStopsCleanly) {
  TempDir dir;
  auto env = testing::MinimalEnv();
  int port = FreePort();
  env["PORT"] = std::to_string(port);
  ChildProcess p({SKYVANE_EXE}, env, dir.Path());
  // The program is ready once it says it runs without a window.
  auto ready = std::chrono::steady_clock::now() + 20s;
  while (p.Stderr().find("以无窗口模式运行") == std::string::npos && std::chrono::steady_clock::now() < ready) {
    ASSERT_FALSE(p.Wait(50ms).has_value()) << p.Stderr();
  }
  EXPECT_NE(p.Stderr().find("已使用内置配置"), std::string::npos) << p.Stderr();
  EXPECT_NE(p.Stderr().find("ffmpeg 插件就绪: /"), std::string::npos) << p.Stderr();
  // Template mode is release: no route listing on standard output.
  EXPECT_EQ(p.Stdout().find("[debug]"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.Path() / "logs" / "api_logs.db"));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20s), 0) << p.Stderr();
}

TEST(Startup, ConfigPathResolution) {
  TempDir cwd, exe;
  auto here = fs::current_path();
  fs::current_path(cwd.Path());
  std::string exe_dir = exe.Path().string();
  struct Case {
    std::string name;
    bool cwd_file, exe_file;
    std::optional<std::string> env;
    std::string want_main;
    bool want_template;
  } cases[] = {
      {"working directory wins", true, true, std::nullopt, "config.yaml", false},
      {"beside the executable", false, true, std::nullopt, exe_dir + "/config.yaml", false},
      {"nothing anywhere: template", false, false, std::nullopt, exe_dir + "/config.yaml", true},
      {"CONFIG_FILE to a missing file", true, true, "/nowhere/x.yaml", "/nowhere/x.yaml", false},
      {"CONFIG_FILE defined but empty", false, true, "", "config.yaml", false},
  };
  for (const auto& c : cases) {
    fs::remove(cwd.Path() / "config.yaml");
    fs::remove(exe.Path() / "config.yaml");
    if (c.cwd_file) std::ofstream("config.yaml") << "port: \"1\"\n";
    if (c.exe_file) std::ofstream(exe.Path() / "config.yaml") << "port: \"2\"\n";
    auto got = shell::ResolveConfigPaths(c.env, exe_dir);
    EXPECT_EQ(got.main, c.want_main) << c.name;
    EXPECT_EQ(got.use_template, c.want_template) << c.name;
    auto dir = fs::path(c.want_main).parent_path();
    EXPECT_EQ(got.overlay, dir.empty() ? "config.local.yaml" : (dir / "config.local.yaml").string()) << c.name;
  }
  // A directory named config.yaml is not a configuration file.
  fs::remove(cwd.Path() / "config.yaml");
  fs::create_directory(cwd.Path() / "config.yaml");
  EXPECT_EQ(shell::ResolveConfigPaths(std::nullopt, exe_dir).main, exe_dir + "/config.yaml");
  fs::current_path(here);
}

TEST(Startup, InstalledLayoutUsesXdgDirectories) {
  TempDir root, cwd;
  auto r = root.Path();
  for (auto d : {"usr/bin", "usr/share/skyvane", "build/bin", "opt/app", "opt/share/skyvane", "cfg/skyvane"}) {
    fs::create_directories(r / d);
  }
  std::ofstream(r / "cfg/skyvane/config.yaml") << "port: \"1\"\n";
  auto here = fs::current_path();
  fs::current_path(cwd.Path());
  // Installed, a working-directory config.yaml is no longer looked at.
  std::ofstream("config.yaml") << "port: \"2\"\n";
  std::string installed = (r / "usr/bin").string(), cfg = (r / "cfg").string();
  struct Case {
    std::string name;
    std::string exe_dir;
    std::optional<std::string> config_file;
    shell::XdgEnv xdg;
    std::string want_main;  // the overlay is expected beside it
    bool want_template;
    std::string want_data;  // empty: the working directory stays
  } cases[] = {
      {"defaults under HOME", installed, std::nullopt, {"/h", std::nullopt, std::nullopt},
       "/h/.config/skyvane/config.yaml", true, "/h/.local/share/skyvane"},
      {"trailing slash on the directory", installed + "/", std::nullopt, {"/h", std::nullopt, std::nullopt},
       "/h/.config/skyvane/config.yaml", true, "/h/.local/share/skyvane"},
      {"XDG variables win over HOME", installed, std::nullopt, {"/h", cfg, "/d"},
       cfg + "/skyvane/config.yaml", false, "/d/skyvane"},
      {"relative or empty XDG values are ignored", installed, std::nullopt, {"/h", "rel", ""},
       "/h/.config/skyvane/config.yaml", true, "/h/.local/share/skyvane"},
      {"no HOME but both XDG variables", installed, std::nullopt, {std::nullopt, "/c", "/d"},
       "/c/skyvane/config.yaml", true, "/d/skyvane"},
      {"CONFIG_FILE keeps its meaning and the working directory", installed, "/etc/x.yaml",
       {"/h", std::nullopt, std::nullopt}, "/etc/x.yaml", false, ""},
      {"no usable HOME: the development lookup", installed, std::nullopt, {"h", std::nullopt, std::nullopt},
       "config.yaml", false, ""},
      {"a bin directory without share/skyvane", (r / "build/bin").string(), std::nullopt,
       {"/h", std::nullopt, std::nullopt}, "config.yaml", false, ""},
      {"share/skyvane beside a directory not named bin", (r / "opt/app").string(), std::nullopt,
       {"/h", std::nullopt, std::nullopt}, "config.yaml", false, ""},
  };
  for (const auto& c : cases) {
    auto got = shell::ResolveConfigPaths(c.config_file, c.exe_dir, c.xdg);
    EXPECT_EQ(got.main, c.want_main) << c.name;
    EXPECT_EQ(got.use_template, c.want_template) << c.name;
    auto dir = fs::path(c.want_main).parent_path();
    EXPECT_EQ(got.overlay, dir.empty() ? "config.local.yaml" : (dir / "config.local.yaml").string()) << c.name;
    EXPECT_EQ(got.data_dir, c.want_data) << c.name;
  }

  // The data directory is created with its parents (0755 under the usual umask) and entered.
  auto data = cwd.Path() / "share/skyvane";
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(shell::EnterDataDir(data.string()).has_value());
  ::umask(old_mask);
  EXPECT_EQ(fs::current_path(), data);
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  // A file in the way is reported, not ignored.
  auto err = shell::EnterDataDir((cwd.Path() / "config.yaml/skyvane").string());
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().Text().find("创建数据目录失败: mkdir "), std::string::npos) << err.error().Text();
  fs::current_path(here);
}

}  // namespace
}  // namespace skyvane
