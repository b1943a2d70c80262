// The watch endpoints when the task list cannot be saved: add, update and remove answer a
// server error in the usual envelope instead of a success that a restart would undo.
#include "handler/watch_handler.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "live/registry.hpp"
#include "service/record_service.hpp"
#include "service/watch_service.hpp"
#include "support/test_server.hpp"

namespace skyvane::handler {
namespace {

using namespace skyvane::testsupport;
namespace fs = std::filesystem;

// A platform whose rooms are always offline: the task loops poll it without leaving the host.
class OfflineParser : public live::Parser {
 public:
  Result<live::RoomInfo> GetRoomInfo(const Context&, std::string_view, std::string_view) const override {
    return live::RoomInfo{"主播", "标题", false, false, ""};
  }
  Result<live::StreamInfo> GetStreamURL(const Context&, std::string_view, std::string_view,
                                        std::string_view) const override {
    return Fail(Error::New("offline"));
  }
  // Each room address in these tests contains this host, so they all come to this parser. Names
  // under .invalid are reserved and never resolve.
  bool Match(std::string_view url) const override { return url.find("watch.test.invalid") != url.npos; }
  std::string Platform() const override { return "testwatch"; }
};

// Puts the real handler and watch service on a bare engine, with a registry of their own that
// knows only OfflineParser. All state lives in the temporary directory, which lets a test break
// saving by changing the file system.
class WatchEndpoints : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    // Registered before the watch service is built on this registry, so the platform is there from
    // the first task on.
    registry_.Register(std::make_shared<OfflineParser>());
    auto records = service::RecordService::WithResolver(
        (dir_.Path() / "records").string(), 1,
        [](const Context&, const std::string&, const std::string&, const std::string&) -> Result<recorder::Resolution> {
          // An empty resolution is enough, as the tasks are added with record set to false.
          return recorder::Resolution{};
        });
    ASSERT_TRUE(records);
    records_ = std::move(*records);
    config::WatchConfig cfg;
    cfg.Dir = StateDir().string();
    cfg.DanmakuDir = (dir_.Path() / "danmaku").string();
    // The service takes raw pointers to the records and the registry; the fixture owns both and
    // must keep them alive longer than the service.
    auto watch = service::WatchService::NewWatchService(cfg, records_.get(), nullptr, nullptr, &registry_);
    ASSERT_TRUE(watch) << watch.error().Text();
    watch_ = std::move(*watch);
    handler_ = std::make_unique<WatchHandler>(watch_.get());
    auto bind = [this](void (WatchHandler::*fn)(net::RequestContext&)) {
      return [this, fn](net::RequestContext& c) { (handler_.get()->*fn)(c); };
    };
    engine_.GET("/api/v1/watch/list", bind(&WatchHandler::List));
    engine_.POST("/api/v1/watch/add", bind(&WatchHandler::Add));
    engine_.POST("/api/v1/watch/update", bind(&WatchHandler::Update));
    engine_.POST("/api/v1/watch/remove", bind(&WatchHandler::Remove));
    Start();
  }
  void TearDown() override {
    // The server stops first, so no request can reach a handler that is being destroyed. Then each
    // object goes before the one it points to: the handler, the watch service, the records.
    BareServerTest::TearDown();
    handler_.reset();
    watch_.reset();
    records_.reset();
  }

  // Holds watches.json. The service is given this path once, and the test later swaps what lies
  // there from a directory to a file and back.
  fs::path StateDir() const { return dir_.Path() / "watch"; }

  // Waits until the task's first poll is on disk: the next comes an interval later, so no
  // save of the task's own runs while the test changes the directory.
  void WaitFirstPollSaved() {
    // Allows about 20 seconds. The file may be missing or not yet complete when it is read;
    // decoding then fails and the loop simply tries again.
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(StateDir() / "watches.json");
      auto v = json::Decode(std::string(std::istreambuf_iterator<char>(in), {}));
      if (v && v->is_array() && !v->as_array().empty() && v->as_array()[0].at("check_count").as_int64() >= 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the first poll was never saved";
  }

  // Posts a JSON body and returns the whole envelope, not just its data, because the error cases
  // look at code and message. Without an answer it returns null, so callers check is_object before
  // reading.
  json::value Call(std::string_view target, std::string_view body, int want_status) {
    auto r = Do("POST", target, {{"Content-Type", "application/json"}}, body);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, want_status) << target << " " << r->body;
    return r->Json();
  }
  // Lists one quality per task, so a single comparison shows both how many tasks exist and whether
  // an update took hold.
  std::vector<std::string> Qualities() {
    auto r = Do("GET", "/api/v1/watch/list");
    std::vector<std::string> out;
    if (!r) return out;
    // Kept in a named variable because the loop walks a reference into it; a temporary at the head
    // of the loop could be gone before the first pass.
    const json::value body = r->Json();
    for (const auto& t : body.at("data").at("items").as_array()) out.emplace_back(t.at("quality").as_string());
    return out;
  }

  live::Registry registry_;
  std::unique_ptr<service::RecordService> records_;
  std::unique_ptr<service::WatchService> watch_;
  std::unique_ptr<WatchHandler> handler_;
};

TEST_F(WatchEndpoints, ChangesThatCannotBeSavedAnswerServerErrors) {
  auto added = Call("/api/v1/watch/add", R"({"url":"https://watch.test.invalid/1","record":false})", 200);
  ASSERT_TRUE(added.is_object());
  const std::string id(added.at("data").at("id").as_string());
  // Must come before the directory is replaced: a save by the task itself could otherwise fall
  // into the middle of the change.
  WaitFirstPollSaved();

  // The state directory turns into a regular file: no save can succeed any more.
  fs::remove_all(StateDir());
  { std::ofstream(StateDir()) << "x"; }

  struct Case {
    const char* target;
    std::string body;
  } cases[] = {
      {"/api/v1/watch/update", R"({"id":")" + id + R"(","quality":"HD"})"},
      {"/api/v1/watch/remove", R"({"id":")" + id + R"("})"},
      {"/api/v1/watch/add", R"({"url":"https://watch.test.invalid/2","record":false})"},
  };
  // All three requests run against the same single task. A remove that took effect in spite of its
  // error would leave the list empty, and an add would leave two entries.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto v = Call(c.target, c.body, 500);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.at("code").as_int64(), 5000);
    const std::string message(v.at("message").as_string());
    // Only the start is compared, since the text continues with details of the failed open.
    EXPECT_TRUE(message.starts_with("保存监听任务失败: open ")) << message;
    EXPECT_FALSE(v.as_object().contains("data"));
  }
  // None of them took effect.
  EXPECT_EQ(Qualities(), std::vector<std::string>{"OD"});

  // Once the directory is back, the update that failed before succeeds with the same id and
  // without a restart, so the failed attempts left the task usable.
  fs::remove(StateDir());
  fs::create_directory(StateDir());
  Call("/api/v1/watch/update", R"({"id":")" + id + R"(","quality":"HD"})", 200);
  EXPECT_EQ(Qualities(), std::vector<std::string>{"HD"});
  // The directory was created empty, so the file can only come from the update that has just
  // succeeded.
  EXPECT_TRUE(fs::exists(StateDir() / "watches.json"));
}

// The batch dialog adds its rooms one request each, every one with the chosen events.
TEST_F(WatchEndpoints, AddTakesTheTasksNotifyEvents) {
  struct Case {
    std::string body;
    int status;
    std::string message;  // 400: part of it
  } cases[] = {
      {R"({"url":"https://watch.test.invalid/1","record":false,"notify_events":["live_start","danmaku_error"]})", 200, ""},
      {R"({"url":"https://watch.test.invalid/2","record":false})", 200, ""},
      {R"({"url":"https://watch.test.invalid/3","record":false,"notify_events":["disk_low"]})", 400, "不属于单个监听任务"},
      {R"({"url":"https://watch.test.invalid/4","record":false,"notify_events":["nope"]})", 400, "未知的通知事件: nope"},
      {R"({"url":"https://watch.test.invalid/5","record":false,"notify_events":"live_start"})", 400,
       "notify_events 必须是字符串数组"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto v = Call("/api/v1/watch/add", c.body, c.status);
    ASSERT_TRUE(v.is_object());
    if (c.status != 200) {
      // Only part of the message is compared, so wording around the named event may differ.
      EXPECT_NE(std::string(v.at("message").as_string()).find(c.message), std::string::npos) << v.at("message");
    }
  }
  // Refused bodies added nothing; a task without a choice keeps the defaults (left out).
  auto r = Do("GET", "/api/v1/watch/list");
  ASSERT_TRUE(r);
  const json::value list = r->Json();
  // Keyed by room address, so the comparison does not depend on the order in which the list
  // returns the tasks.
  std::map<std::string, json::value> events;
  for (const auto& t : list.at("data").at("items").as_array()) {
    const auto& o = t.as_object();
    // A missing field is recorded as null, which keeps a task without a choice apart from one
    // whose list is empty.
    events[std::string(o.at("room_url").as_string())] = o.contains("notify_events") ? o.at("notify_events") : nullptr;
  }
  // Rooms 3, 4 and 5 must not appear at all, and the events of room 1 keep the order in which they
  // were sent.
  EXPECT_EQ(events, (std::map<std::string, json::value>{
                        {"https://watch.test.invalid/1", json::array{"live_start", "danmaku_error"}},
                        {"https://watch.test.invalid/2", nullptr},
                    }));
}

}  // namespace
}  // namespace skyvane::handler
