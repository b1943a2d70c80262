// The real program with a fake node bridge: a WebSocket client on the live danmaku route
// receives the room's chat as JSON lines, and the archive the connection wrote is then
// listed, paged and downloaded through the danmaku routes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

using testsupport::FreePort;
using testsupport::QueryEscape;


// The order of the steps matters: the live connection writes the archive, and the sessions,
// history and download requests then read back the same chat and gift. The sessions answer also
// supplies the file name that the other two requests need.
TEST(LiveDanmakuE2E, BilibiliRoomStreamsAndIsArchived) {
  testsupport::TempDir dir;
  fakes::FakeNodeBridge bridge(json::Decode(R"({
      "answers": {
        "resolve": {"result": {"id": "5050", "title": "标题", "owner": "B站主播"}},
        "info": {"result": {"roomId": "5050", "living": true, "owner": "B站主播", "title": "标题"}}},
      "danmaku": {"events": [
        {"type": "chat", "ts": 1700000000, "user": "甲", "user_id": "42", "content": "你好 <3"},
        {"type": "gift", "ts": 1700000001, "user": "乙", "gift_name": "辣条", "count": 3}]}})")
                                   ->as_object());
  std::uint16_t port = FreePort();
  auto env = testing::MinimalEnv();
  env["PORT"] = std::to_string(port);
  env["CONFIG_FILE"] = (dir.Path() / "config.yaml").string();
  env["VANTREL_NODE_PATH"] = bridge.NodePath();
  env["XDG_CACHE_HOME"] = (dir.Path() / "cache").string();
  testing::ChildProcess program({SKYVANE_EXE}, env, dir.Path());
  auto limit = std::chrono::steady_clock::now() + 20s;
  // Wait(50ms) is both the pause between polls and the exit check: a value means the program has
  // already ended, so the test fails with its stderr at once instead of using up the 20 seconds.
  while (program.Stderr().find("无窗口模式运行") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << program.Stderr();
    ASSERT_FALSE(program.Wait(50ms).has_value()) << program.Stderr();
  }

  std::vector<bj::object> events;
  {
    testsupport::WsClient ws;
    auto hs = ws.Open(port, "/api/v1/live/danmaku?platform=bilibili&room=5050");
    ASSERT_TRUE(hs.ok) << hs.status << " " << hs.body << program.Stderr();
    // Two notices plus the two scripted events make four lines. The loop ends on that count, and a
    // Read without a message aborts the test with the reason the socket ended.
    while (events.size() < 4) {
      auto m = ws.Read();
      ASSERT_TRUE(m) << ws.LastEnd().error << ws.LastEnd().reason << program.Stderr();
      EXPECT_TRUE(m->ends_with("\n"));
      events.push_back(json::Decode(*m)->as_object());
    }
    ws.Close();
  }
  EXPECT_EQ(events[0].at("type"), "system");
  EXPECT_EQ(events[0].at("message"), "已连接弹幕桥（bilibili），正在建立上游连接");
  EXPECT_EQ(events[1].at("type"), "status");
  EXPECT_EQ(events[1].at("content"), "living");
  // The line was decoded and is encoded again, so key order counts in this comparison, while the
  // escaped less-than sign is json::Encode's own doing. The room's name is the owner, not the
  // title.
  EXPECT_EQ(json::Encode(events[2]),
            R"({"type":"chat","user":"甲","user_id":"42","content":"你好 \u003c3",)"
            R"("room":{"id":"5050","name":"B站主播","title":"标题"},"ts":1700000000})");
  EXPECT_EQ(events[3].at("type"), "gift");
  EXPECT_EQ(events[3].at("count"), 3);

  // The connection's archive, through the three archive routes.
  fs::path anchor_dir = dir.Path() / "danmaku" / "bilibili" / "B站主播";
  ASSERT_TRUE(fs::is_directory(anchor_dir)) << program.Stderr();
  // A failed request is recorded and gives an empty object. The [] lookup on it then inserts null,
  // so the check of total fails normally where at() would throw.
  auto data = [&](std::string_view target) -> bj::object {
    auto r = testsupport::Fetch(port, "GET", target);
    if (!r || r->status != 200) {
      ADD_FAILURE() << target << " → " << (r ? r->body : "no answer");
      return {};
    }
    return r->Json().as_object().at("data").as_object();
  };
  auto sessions = data("/api/v1/live/danmaku/sessions?room=5050");
  ASSERT_EQ(sessions["total"], 1) << json::Encode(sessions);
  auto session = sessions["sessions"].as_array()[0].as_object();
  // The name is relative to the danmaku directory, platform first and anchor second, and is what
  // the history and download routes take as their file parameter.
  std::string file(session.at("file").as_string());
  EXPECT_TRUE(file.starts_with("bilibili/B站主播/[")) << file;
  EXPECT_EQ(session.at("room_id"), "5050");

  // The name holds slashes, a bracket and Chinese characters, so it is escaped to fit in a query
  // value. Both kinds are asked for, hence two matches.
  auto history = data("/api/v1/live/danmaku/history?type=chat,gift&file=" + QueryEscape(file));
  EXPECT_EQ(history["matched"], 2) << json::Encode(history);
  ASSERT_EQ(history["events"].as_array().size(), 2u);
  EXPECT_EQ(history["events"].as_array()[0].at("content"), "你好 <3");

  auto download = testsupport::Fetch(port, "GET", "/api/v1/live/danmaku/download?file=" + QueryEscape(file));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->Header("Content-Type"), "application/x-ndjson; charset=utf-8");
  EXPECT_NE(download->body.find(R"("gift_name":"辣条")"), std::string::npos) << download->body;
  // Connection notices are never archived.
  EXPECT_EQ(download->body.find("已连接弹幕桥"), std::string::npos);

  program.Signal(SIGTERM);
  program.Wait(10s);
}

}  // namespace
}  // namespace skyvane
