// The real program, with Douyin's short-link and reflow hosts pointed at a local fake and a
// fake node bridge: a share text pasted into the live parse route follows the short link's
// redirect to the reflow page, asks reflow/info for the room's web_rid, and answers the room.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fakes/fake_douyin_links.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

using fakes::FakeDouyinLinks;
constexpr std::string_view kPastedShareText = FakeDouyinLinks::kShareText;
constexpr std::string_view kResolvedWebRid = FakeDouyinLinks::kWebRid;

using testsupport::FreePort;
using testsupport::QueryEscape;


TEST(DouyinShareLinkE2E, ShareTextParsesToTheRoom) {
  FakeDouyinLinks platform;
  fakes::FakeNodeBridge bridge(bj::object{
      {"answers",
       bj::object{
           {"info", bj::object{{"result", bj::object{{"roomId", std::string(kResolvedWebRid)},
                                                      {"living", true},
                                                      {"owner", "分享主播"},
                                                      {"title", "分享的直播间"},
                                                      {"cover", "http://127.0.0.1:9/cover.jpg"}}}}},
           {"stream", bj::object{{"result", bj::object{{"url", "http://127.0.0.1:9/live/stream.flv"},
                                                        {"name", "origin"},
                                                        {"source", "fake"},
                                                        {"onlyAudio", false}}}}},
       }}});

  testsupport::TempDir dir;
  const std::uint16_t port = FreePort();
  auto env = testing::MinimalEnv();
  env["PORT"] = std::to_string(port);
  env["CONFIG_FILE"] = (dir.Path() / "config.yaml").string();
  env["VANTREL_NODE_PATH"] = bridge.NodePath();
  env["XDG_CACHE_HOME"] = (dir.Path() / "cache").string();
  env["SKYVANE_TEST_SHORTVIDEO_ORIGINS"] = platform.OriginsEnv();
  testing::ChildProcess program({SKYVANE_EXE}, env, dir.Path());
  auto limit = std::chrono::steady_clock::now() + 20s;
  while (program.Stderr().find("无窗口模式运行") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << program.Stderr();
    ASSERT_FALSE(program.Wait(50ms).has_value()) << program.Stderr();
  }

  auto r = testsupport::Fetch(port, "GET", "/api/v1/live/parse?url=" + QueryEscape(kPastedShareText));
  program.Wait(10ms);  // collect what the program wrote meanwhile
  ASSERT_TRUE(r) << program.Stderr();
  ASSERT_EQ(r->status, 200) << r->body << "\n" << program.Stderr();
  auto data = r->Json().at("data");
  EXPECT_EQ(data.at("source").as_string(), "douyin");
  EXPECT_EQ(data.at("anchor_name").as_string(), "分享主播");
  EXPECT_EQ(data.at("title").as_string(), "分享的直播间");
  EXPECT_EQ(data.at("room_url").as_string(), kPastedShareText);
  EXPECT_EQ(data.at("stream").at("record_url").as_string(), "http://127.0.0.1:9/live/stream.flv");
  EXPECT_EQ(data.at("stream").at("headers").at("Referer").as_string(), fmt::format("https://live.douyin.com/{}", kResolvedWebRid));

  // The bridge was asked about the web_rid reflow/info answered, never about the share text.
  std::vector<std::string> asked;
  for (const auto& req : bridge.Requests()) {
    std::string method(req.at("method").as_string());
    if (method != "info" && method != "stream") continue;
    asked.push_back(method + ":" + std::string(req.at("params").at("roomId").as_string()));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{fmt::format("info:{}", kResolvedWebRid), fmt::format("stream:{}", kResolvedWebRid)}));
  // One redirect and one reflow/info answer served both the room and its stream.
  std::vector<std::string> targets;
  for (const auto& req : platform.Requests()) targets.push_back(req.target.substr(0, req.target.find('?')));
  EXPECT_EQ(targets, (std::vector<std::string>{"/abcDEF/", "/webcast/room/reflow/info/"}));

  program.Signal(SIGTERM);
  program.Wait(10s);
}

}  // namespace
}  // namespace skyvane
