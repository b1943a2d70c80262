#include <future>
#include <thread>

#include "core/context.hpp"
#include "nodert/download.hpp"
#include "nodert/manager_fixture.hpp"

namespace skyvane::nodert::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Mode = FakeMirror::Mode;

std::string WaitingURLOf(const std::string& tmpl, const DistInfo& d) { return sourceURL(tmpl, d.version, d.zipName); }

// Waits (bounded) until `n` callers wait for the install.
bool WaitForWaiters(const Manager& m, int n) {
  for (int i = 0; i < 2000 && m.InstallWaiters() < n; ++i) std::this_thread::sleep_for(5ms);
  return m.InstallWaiters() >= n;
}

TEST_F(NodeManagerTest, ConcurrentCallersShareOneInstall) {
  std::string archive = NodeArchive();
  struct Case {
    std::string name;
    int status;
  } cases[] = {{"success", 200}, {"failure", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Base());
    FakeMirror mirror;
    DistInfo dist = TestDist(archive);
    std::string tmpl = mirror.Serve("/held", dist, {.status = c.status, .body = archive, .mode = Mode::Hold});
    auto m = Make(dist, {tmpl});
    auto a = std::async(std::launch::async, [&] { return m->Ensure(Context::Background()); });
    auto b = std::async(std::launch::async, [&] { return m->Ensure(Context::Background()); });
    ASSERT_TRUE(WaitForWaiters(*m, 2));
    mirror.Release();
    auto ra = a.get();
    auto rb = b.get();
    EXPECT_EQ(mirror.Requests().size(), 1u);
    ASSERT_EQ(ra.has_value(), c.status == 200);
    ASSERT_EQ(rb.has_value(), c.status == 200);
    if (ra) {
      EXPECT_EQ(*ra, Exe().string());
      EXPECT_EQ(*rb, *ra);
    } else {
      EXPECT_EQ(ra.error().Text(), "所有下载源均失败: HTTP 404: " + WaitingURLOf(tmpl, dist));
      EXPECT_EQ(rb.error().Text(), ra.error().Text());
    }
  }
}

TEST_F(NodeManagerTest, CallerThatGivesUpLeavesTheInstallRunning) {
  std::string archive = NodeArchive();
  struct Case {
    std::string name;
    bool cancel_first;  // else a short deadline
    std::string want;
    const Error* cause;
  } cases[] = {
      {"deadline", false, "等待 Node 运行态下载超时: context deadline exceeded", &ErrDeadlineExceeded},
      {"canceled", true, "等待 Node 运行态下载超时: context canceled", &ErrCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Base());
    FakeMirror mirror;
    DistInfo dist = TestDist(archive);
    auto m = Make(dist, {mirror.Serve("/held", dist, {.body = archive, .mode = Mode::Hold})});

    auto [ctx, cancel] = c.cancel_first ? WithCancel(Context::Background())
                                        : WithTimeout(Context::Background(), 200ms);
    if (c.cancel_first) cancel();
    auto gave_up = m->Ensure(ctx);
    ASSERT_FALSE(gave_up.has_value());
    EXPECT_EQ(gave_up.error().Text(), c.want);
    EXPECT_TRUE(Is(gave_up.error(), *c.cause));

    // The install started for that caller goes on, and a later caller gets its result.
    ASSERT_TRUE(mirror.WaitRequests(1));
    mirror.Release();
    auto later = m->Ensure(Context::Background());
    ASSERT_TRUE(later.has_value()) << later.error().Text();
    EXPECT_EQ(*later, Exe().string());
    EXPECT_EQ(mirror.Requests().size(), 1u);
  }
}

TEST_F(NodeManagerTest, PreloadReportsWhatItFinds) {
  std::string archive = NodeArchive();
  DistInfo dist = TestDist(archive);
  auto sys_node = (dir_.Path() / "sys" / "node").string();
  WriteExecutable(sys_node, NodeScript("v20.11.1"));
  const std::string exe = Exe().string();
  const std::string start = "node-runtime: 未检测到 Node.js，开始后台下载最简运行态 v22.14.0 …";

  enum class Setup { SystemNode, Installed, Download, DownloadFails };
  struct Case {
    std::string name;
    Setup setup;
  } cases[] = {
      {"system", Setup::SystemNode},
      {"installed", Setup::Installed},
      {"download", Setup::Download},
      {"download fails", Setup::DownloadFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Base());
    FakeMirror mirror;
    FakeEnv env;
    env.Set("PATH", (dir_.Path() / "nobin").string());
    if (c.setup == Setup::SystemNode) env.Set("VANTREL_NODE_PATH", sys_node);
    if (c.setup == Setup::Installed) WriteExecutable(Exe(), NodeScript("v22.14.0"));
    std::string tmpl = c.setup == Setup::DownloadFails ? mirror.Missing("/none")
                                                       : mirror.Serve("/ok", dist, {.body = archive, .mode = Mode::Hold});
    std::string url = WaitingURLOf(tmpl, dist);
    Options o;
    o.dist = dist;
    o.sources = {tmpl};
    o.env = env.Lookup();
    Manager m(o);
    m.SetBaseDir(Base().string());

    LogLines logs;
    m.Preload();
    std::vector<std::string> want;
    switch (c.setup) {
      case Setup::SystemNode:
        want = {"node-runtime: 使用系统 Node.js v20.11.1 (" + sys_node + ")"};
        break;
      case Setup::Installed:
        want = {"node-runtime: 使用内置 Node 运行态 v22.14.0 (" + exe + ")"};
        break;
      case Setup::Download: {
        want = {start, "node-runtime: 尝试下载源 " + url, "node-runtime: 下载进度 100%",
                "node-runtime: node v22.14.0 安装完成", "node-runtime: 内置 Node 运行态就绪: " + exe};
        // A caller arriving meanwhile shares the start-up install.
        ASSERT_TRUE(mirror.WaitRequests(1));
        auto shared = std::async(std::launch::async, [&] { return m.Ensure(Context::Background()); });
        ASSERT_TRUE(WaitForWaiters(m, 2));
        mirror.Release();
        EXPECT_EQ(shared.get(), exe);
        EXPECT_EQ(mirror.Requests().size(), 1u);
        break;
      }
      case Setup::DownloadFails:
        want = {start, "node-runtime: 尝试下载源 " + url, "node-runtime: 下载失败: HTTP 404: " + url,
                "node-runtime: 自动下载失败，相关解析能力暂时降级: 所有下载源均失败: HTTP 404: " + url};
        break;
    }
    ASSERT_TRUE(logs.WaitFor(want.back())) << logs.Joined();
    EXPECT_EQ(logs.All(), want);
  }
}

TEST_F(NodeManagerTest, DestroyingTheManagerEndsAStalledInstall) {
  std::string archive = NodeArchive();
  DistInfo dist = TestDist(archive);
  auto m = Make(dist, {mirror_.Serve("/slow", dist, {.body = archive, .mode = Mode::Stall})});
  LogLines logs;
  m->Preload();
  ASSERT_TRUE(mirror_.WaitRequests(1));
  m.reset();  // returns without waiting for the 15-minute limits
  // Whether the wait or the download notices first, the start-up check reports the cancellation.
  bool reported = false;
  for (const auto& l : logs.All()) {
    reported |= l.starts_with("node-runtime: 自动下载失败，相关解析能力暂时降级: ") && l.ends_with("context canceled");
  }
  EXPECT_TRUE(reported) << logs.Joined();
  EXPECT_FALSE(fs::exists(VersionDir()));
  EXPECT_FALSE(fs::exists(Part()));
}

}  // namespace
}  // namespace skyvane::nodert::testing
