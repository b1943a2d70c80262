// The real program watching a Douyin room served by the fake node bridge and a local HTTP-FLV
// server: the task sees the room live, records it, captures its danmaku, converts the
// finished segment to MP4 with the real ffmpeg, keeps its products across a restart, and a
// user's stop of the watch-started recording holds off new automatic recordings.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fakes/fake_flv_server.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "fakes/flv_media.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kWatchRoom = "https://live.douyin.com/123456";

using testsupport::FreePort;

class WatchLiveE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    flv_bytes_ = fakes::SharedTestFLV(&err);
    ASSERT_FALSE(flv_bytes_.empty()) << err;
    flv_ = std::make_unique<fakes::FakeFlvServer>(
        flv_bytes_, "/live/stream.flv",
        fakes::FlvServeOptions{.bytes_per_second = static_cast<std::int64_t>(flv_bytes_.size() / 3)});
    bridge_ = std::make_unique<fakes::FakeNodeBridge>(bj::object{
        {"answers",
         bj::object{
             {"resolve", bj::object{{"result", bj::object{{"id", "123456"}, {"title", "Room"}, {"owner", "Anchor"}}}}},
             {"info", bj::object{{"result", bj::object{{"roomId", "123456"},
                                                        {"living", true},
                                                        {"liveId", "7001"},
                                                        {"owner", "Anchor"},
                                                        {"title", "Room title"}}}}},
             {"stream", bj::object{{"result", bj::object{{"url", flv_->URL()},
                                                          {"name", "origin"},
                                                          {"source", "fake"},
                                                          {"onlyAudio", false}}}}},
         }},
        {"danmaku", bj::object{{"events", bj::array{bj::object{{"type", "chat"}, {"content", "弹幕$seq"}, {"user", "甲"}}}},
                               {"repeat", 3}}}});
    port_ = FreePort();
    StartProgram();
  }
  void StartProgram() {
    auto env = testing::MinimalEnv();
    env["PORT"] = std::to_string(port_);
    env["CONFIG_FILE"] = (dir_.Path() / "config.yaml").string();
    env["VANTREL_NODE_PATH"] = bridge_->NodePath();
    env["XDG_CACHE_HOME"] = (dir_.Path() / "cache").string();
    program_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{SKYVANE_EXE}, env, dir_.Path());
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (program_->Stderr().find("无窗口模式运行") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << program_->Stderr();
      ASSERT_FALSE(program_->Wait(50ms).has_value()) << program_->Stderr();
    }
  }
  void StopProgram() {
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->Wait(15s).value_or(-1), 0) << program_->Stderr();
    program_.reset();
  }
  void TearDown() override {
    if (program_) StopProgram();
  }

  bj::value Data(std::string_view method, std::string_view target, std::string_view body = {}) {
    testsupport::Headers h;
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    auto r = testsupport::Fetch(port_, method, target, h, body);
    if (!r) {
      ADD_FAILURE() << "no answer for " << target;
      return nullptr;
    }
    auto v = json::Decode(r->body);
    if (!v || !v->is_object() || v->as_object().at("code") != 0) {
      ADD_FAILURE() << target << " → " << r->status << " " << r->body << "\n" << program_->Stderr();
      return nullptr;
    }
    return v->as_object().at("data");
  }
  // The task's view, polled (with early checks) until `pred` holds or the bound passes.
  bj::value WaitTask(const std::string& id, const std::function<bool(const bj::object&)>& pred,
                     std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    bj::value last;
    while (std::chrono::steady_clock::now() < until) {
      Data("POST", "/api/v1/watch/check", json::Encode(bj::object{{"id", id}}));
      auto list = Data("GET", "/api/v1/watch/list");
      if (!list.is_object()) break;
      for (const auto& t : list.at("items").as_array())
        if (t.at("id").as_string() == id) last = t;
      if (last.is_object() && pred(last.as_object())) return last;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "task never reached the state: " << json::Encode(last) << "\n" << program_->Stderr();
    return nullptr;
  }

  testsupport::TempDir dir_;
  std::string flv_bytes_;
  std::unique_ptr<fakes::FakeFlvServer> flv_;
  std::unique_ptr<fakes::FakeNodeBridge> bridge_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ChildProcess> program_;
};

bool AllConverted(const bj::object& t) {
  const auto& products = t.at("products").as_array();
  if (products.empty()) return false;
  for (const auto& p : products) {
    const auto& segs = p.at("segments").as_array();
    if (segs.empty()) return false;
    for (const auto& s : segs)
      if (s.at("convert_status") != "success" || !s.as_object().contains("output_size")) return false;
  }
  return true;
}

TEST_F(WatchLiveE2E, RecordsCapturesConvertsAndSurvivesRestart) {
  auto added = Data("POST", "/api/v1/watch/add",
                    json::Encode(bj::object{{"url", kWatchRoom}, {"interval", 10}, {"danmaku", true}}));
  ASSERT_TRUE(added.is_object());
  const std::string id(added.at("id").as_string());
  EXPECT_EQ(added.at("source"), "douyin");
  EXPECT_EQ(added.at("record"), true);

  auto recording = WaitTask(id, [](const bj::object& t) { return t.at("recording") == true; });
  ASSERT_TRUE(recording.is_object());
  const std::string session(recording.at("record_session_id").as_string());
  EXPECT_EQ(recording.at("status"), "live");
  EXPECT_EQ(recording.at("anchor_name"), "Anchor");

  auto chatted = WaitTask(id, [](const bj::object& t) {
    return t.at("danmaku_active") == true && t.at("danmaku_stats").as_object().contains("chat");
  });
  ASSERT_TRUE(chatted.is_object());
  EXPECT_FALSE(chatted.at("danmaku_recent").as_array().empty());

  // The user stops the watch-started recording: the room stays live, but no new one starts.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(Data("POST", "/api/v1/record/stop", json::Encode(bj::object{{"id", session}})).is_object());
  auto converted = WaitTask(id, [](const bj::object& t) { return t.at("recording") == false && AllConverted(t); });
  ASSERT_TRUE(converted.is_object());
  EXPECT_EQ(converted.at("record_suppressed"), true);
  EXPECT_EQ(converted.at("is_live"), true);
  for (const auto& p : converted.at("products").as_array())
    for (const auto& s : p.at("segments").as_array())
      EXPECT_TRUE(fs::exists(dir_.Path() / "records" / std::string(s.at("mp4").as_string()))) << json::Encode(s);
  auto sessions = Data("GET", "/api/v1/record/list");
  EXPECT_EQ(sessions.at("total"), 1) << json::Encode(sessions);

  // The current danmaku file downloads as JSON lines.
  auto dl = testsupport::Fetch(port_, "GET", "/api/v1/watch/danmaku/download?id=" + id);
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->status, 200);
  EXPECT_EQ(dl->Header("Content-Type"), "application/x-ndjson; charset=utf-8");
  EXPECT_NE(dl->body.find("弹幕"), std::string::npos) << dl->body;

  // The products survive a restart.
  StopProgram();
  StartProgram();
  auto list = Data("GET", "/api/v1/watch/list");
  ASSERT_TRUE(list.is_object());
  ASSERT_EQ(list.at("total"), 1);
  // The restarted task may already be recording the still-live room again: compare the
  // products from before the restart only.
  const auto& restored = list.at("items").as_array()[0].as_object();
  const auto& before = converted.at("products").as_array();
  const auto& after = restored.at("products").as_array();
  ASSERT_GE(after.size(), before.size()) << json::Encode(restored);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
}

TEST_F(WatchLiveE2E, AddValidatesInput) {
  testsupport::Headers h{{"Content-Type", "application/json"}};
  struct Case {
    std::string target, body;
    int status, code;
    std::string message;
  } cases[] = {
      {"/api/v1/watch/add", "{bad", 400, 4000, ""},
      {"/api/v1/watch/add", R"({"url":"  "})", 400, 4000, "url 不能为空"},
      {"/api/v1/watch/add?url=https%3A%2F%2Fexample.com%2Fx", "", 400, 4001, ""},
      {"/api/v1/watch/remove", R"({"id":"nope"})", 400, 4000, "监听任务不存在"},
  };
  for (const auto& c : cases) {
    auto r = testsupport::Fetch(port_, "POST", c.target, h, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.target << " " << r->body;
    auto v = json::Decode(r->body);
    ASSERT_TRUE(v) << r->body;
    EXPECT_EQ(v->at("code"), c.code) << r->body;
    if (!c.message.empty()) {
      EXPECT_EQ(v->at("message"), bj::value(c.message));
    }
  }
  // Query parameters alone: record defaults to true, quality to "OD", the interval to the default.
  auto added = Data("POST", "/api/v1/watch/add?url=" + std::string("https%3A%2F%2Flive.douyin.com%2F99") +
                                "&danmaku=true&record=maybe");
  ASSERT_TRUE(added.is_object());
  EXPECT_EQ(added.at("record"), true);
  EXPECT_EQ(added.at("danmaku"), true);
  EXPECT_EQ(added.at("quality"), "OD");
  EXPECT_EQ(added.at("interval"), 30);
}

}  // namespace
}  // namespace skyvane
