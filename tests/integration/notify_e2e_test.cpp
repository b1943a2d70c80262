// The real program notifying through a webhook while it watches a Douyin room served by the
// fake node bridge and a local HTTP-FLV server: one live_start when the room goes live, one
// live_end with the recorded segments when it ends, one of each for a room that flaps
// within the folding window, and the webhook's key never in the log or an answer.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fakes/fake_flv_server.hpp"
#include "fakes/fake_http_origin.hpp"
#include "fakes/fake_node_bridge.hpp"
#include "fakes/flv_media.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

constexpr std::string_view kNotifyRoom = "https://live.douyin.com/424242";
// Part of the webhook URL's query in the config; ExpectNoSecretShown searches the log and the
// answers for this exact text.
constexpr std::string_view kHookKey = "e2e-hook-key-31337";

using testsupport::FreePort;

// SetUp prepares the media server and the webhook receiver, but each test must call StartProgram
// itself, because the room's scripted states differ. The receiver fills events_, which Count and
// WaitEvent read.
class NotifyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    flv_bytes_ = fakes::SharedTestFLV(&err);
    ASSERT_FALSE(flv_bytes_.empty()) << err;
    // A third of the clip's size per second spreads it over about three seconds: 300000 bytes
    // would go out at 100000 a second.
    flv_ = std::make_unique<fakes::FakeFlvServer>(
        flv_bytes_, "/live/stream.flv",
        fakes::FlvServeOptions{.bytes_per_second = static_cast<std::int64_t>(flv_bytes_.size() / 3)});
    // The answer goes out before the event is stored, so the program can move on slightly before
    // Count sees it. Bodies that are not JSON objects are left out of events_.
    hook_ = std::make_unique<fakes::FakeHttpOrigin>([this](const fakes::FakeRequest& r, fakes::FakeConn& c) {
      c.Respond(200, {}, "ok");
      auto v = json::Decode(r.body);
      std::lock_guard lk(mu_);
      if (v && v->is_object()) events_.push_back(v->as_object());
    });
  }
  // The room's state at each poll in turn (the last one stays).
  void StartProgram(const std::vector<bool>& living) {
    // The bridge and the config file must exist before the launch: the environment carries the
    // paths of both, and Scenario needs flv_ for the stream's URL.
    bridge_ = std::make_unique<fakes::FakeNodeBridge>(Scenario(living));
    port_ = FreePort();
    // The unnamed ofstream closes at the end of this statement, so the whole config is on disk
    // before the program starts.
    std::ofstream(dir_.Path() / "config.yaml")
        << "notify:\n  fold_seconds: 300\n  channels:\n    - name: hook\n      type: webhook\n      url: "
        << hook_->URL("/hook?key=" + std::string(kHookKey)) << "\n";
    auto env = testing::MinimalEnv();
    env["PORT"] = std::to_string(port_);
    env["CONFIG_FILE"] = (dir_.Path() / "config.yaml").string();
    env["VANTREL_NODE_PATH"] = bridge_->NodePath();
    env["XDG_CACHE_HOME"] = (dir_.Path() / "cache").string();
    program_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{SKYVANE_EXE}, env, dir_.Path());
    auto limit = std::chrono::steady_clock::now() + 20s;
    // These assertions leave only StartProgram when they fail, which is why the tests wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    while (program_->Stderr().find("无窗口模式运行") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << program_->Stderr();
      ASSERT_FALSE(program_->Wait(50ms).has_value()) << program_->Stderr();
    }
  }
  // Runs before the fixture's members are destroyed, so the program shuts down while its fake
  // servers still exist. A timeout becomes -1 and fails like a nonzero exit code.
  void TearDown() override {
    if (program_) {
      program_->Signal(SIGTERM);
      EXPECT_EQ(program_->Wait(15s).value_or(-1), 0) << program_->Stderr();
    }
  }

  // The info answers form an array, used one per request, while resolve and stream have a single
  // answer. The liveId is the same in each info answer, whatever the living flag.
  bj::object Scenario(const std::vector<bool>& living) {
    bj::array infos;
    for (bool l : living) {
      infos.push_back(bj::object{{"result", bj::object{{"roomId", "424242"},
                                                       {"living", l},
                                                       {"liveId", "7001"},
                                                       {"owner", "Anchor"},
                                                       {"title", "Room title"}}}});
    }
    return bj::object{
        {"answers",
         bj::object{
             {"resolve", bj::object{{"result", bj::object{{"id", "424242"}, {"title", "Room"}, {"owner", "Anchor"}}}}},
             {"info", infos},
             {"stream", bj::object{{"result", bj::object{{"url", flv_->URL()},
                                                          {"name", "origin"},
                                                          {"source", "fake"},
                                                          {"onlyAudio", false}}}}},
         }}};
  }

  // Tells how far the script has advanced, whoever caused the poll: the program's own schedule or
  // a Check.
  int InfoRequests() const {
    int n = 0;
    for (const auto& r : bridge_->Requests()) n += r.at("method") == "info";
    return n;
  }
  void Check(const std::string& id) { Data("POST", "/api/v1/watch/check", json::Encode(bj::object{{"id", id}})); }

  // Unwraps the data of an answer whose code is 0. A failure is recorded without ending the test
  // and gives null, so callers test is_object() before they go on.
  bj::value Data(std::string_view method, std::string_view target, std::string_view body = {}) {
    testsupport::Headers h;
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    auto r = testsupport::Fetch(port_, method, target, h, body);
    if (!r) {
      ADD_FAILURE() << "no answer for " << target;
      return nullptr;
    }
    // Kept raw and before decoding, so the search for the key covers the whole answer and not just
    // its data.
    last_body_ = r->body;
    auto v = json::Decode(r->body);
    if (!v || !v->is_object() || v->as_object().at("code") != 0) {
      ADD_FAILURE() << target << " → " << r->status << " " << r->body << "\n" << program_->Stderr();
      return nullptr;
    }
    return v->as_object().at("data");
  }

  // Each round requests a check as well as reading the list, which can use up a scripted answer.
  // The predicate should therefore describe the state the script ends in, since a state lasting
  // one poll may pass unseen.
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

  int Count(std::string_view event) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& e : events_) n += e.at("event") == bj::value(event);
    return n;
  }
  std::optional<bj::object> WaitEvent(std::string_view event, std::chrono::seconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      {
        // The inner block releases the lock before the sleep; holding it would keep the webhook
        // handler from adding the event awaited here.
        std::lock_guard lk(mu_);
        for (const auto& e : events_)
          if (e.at("event") == bj::value(event)) return e;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no " << event << " webhook\n" << program_->Stderr();
    return std::nullopt;
  }

  // The two Data calls matter for the last_body_ they leave behind. The final check gives the
  // searches meaning: the key really was in use when it was absent from the log and the answers.
  void ExpectNoSecretShown() {
    EXPECT_EQ(program_->Stderr().find(kHookKey), std::string::npos) << program_->Stderr();
    Data("GET", "/api/v1/config");
    EXPECT_EQ(last_body_.find(kHookKey), std::string::npos) << last_body_;
    Data("GET", "/api/v1/notify/history");
    EXPECT_EQ(last_body_.find(kHookKey), std::string::npos) << last_body_;
    // The webhook itself did get the real address.
    ASSERT_FALSE(hook_->Requests().empty());
    EXPECT_NE(hook_->Requests()[0].target.find(kHookKey), std::string::npos);
  }

  testsupport::TempDir dir_;
  std::string flv_bytes_;
  std::unique_ptr<fakes::FakeFlvServer> flv_;
  std::unique_ptr<fakes::FakeHttpOrigin> hook_;
  std::unique_ptr<fakes::FakeNodeBridge> bridge_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ChildProcess> program_;
  std::string last_body_;
  // Guards events_, which the webhook handler writes while the test reads.
  std::mutex mu_;
  std::vector<bj::object> events_;
};

// An empty .flv does not count, so a true result means that media has reached the disk. A
// directory not yet created is simply false.
bool RecordedBytes(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".flv" && e.file_size() > 0) return true;
  return false;
}

TEST_F(NotifyE2E, LiveStartThenLiveEndWithTheSegments) {
  // Live at the first two polls, then offline.
  ASSERT_NO_FATAL_FAILURE(StartProgram({true, true, false}));
  auto added = Data("POST", "/api/v1/watch/add", json::Encode(bj::object{{"url", kNotifyRoom}, {"interval", 10}}));
  ASSERT_TRUE(added.is_object());
  const std::string id(added.at("id").as_string());

  auto start = WaitEvent("live_start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->at("task_id"), bj::value(id));
  EXPECT_EQ(start->at("anchor"), "Anchor");
  EXPECT_EQ(start->at("room_title"), "Room title");
  EXPECT_EQ(start->at("platform"), "douyin");
  EXPECT_EQ(start->at("room_url"), bj::value(kNotifyRoom));

  // The recording has bytes on disk before the room ends.
  const auto until = std::chrono::steady_clock::now() + 30s;
  // No Check is sent while waiting: an extra poll would bring the offline answer closer and could
  // end the room before anything was recorded.
  while (!RecordedBytes(dir_.Path() / "records") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(RecordedBytes(dir_.Path() / "records")) << program_->Stderr();
  // The forced checks run the script on to its last answer, offline, which then stays.
  ASSERT_TRUE(WaitTask(id, [](const bj::object& t) { return t.at("is_live") == false; }).is_object());
  auto end = WaitEvent("live_end");
  ASSERT_TRUE(end);
  ASSERT_TRUE(end->contains("segments")) << json::Encode(*end);
  const auto& segs = end->at("segments").as_array();
  ASSERT_FALSE(segs.empty());
  for (const auto& s : segs) {
    const std::string path(s.at("path").as_string());
    EXPECT_TRUE(path.ends_with(".flv")) << path;
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "records" / path)) << path;
  }
  EXPECT_NE(std::string(end->at("body").as_string()).find("本场录制"), std::string::npos) << json::Encode(*end);

  // Leaves time for a surplus webhook to arrive, since the counts below must be exact.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count("live_start"), 1);
  EXPECT_EQ(Count("live_end"), 1);
  ExpectNoSecretShown();
}

TEST_F(NotifyE2E, AFlappingRoomSendsOneOfEach) {
  ASSERT_NO_FATAL_FAILURE(StartProgram({true, false, true, false, true, false, true, false, true, false, true, false}));
  auto added = Data("POST", "/api/v1/watch/add",
                    json::Encode(bj::object{{"url", kNotifyRoom}, {"interval", 10}, {"record", false}}));
  ASSERT_TRUE(added.is_object());
  const std::string id(added.at("id").as_string());
  // Each poll answers the next state: live, then offline and live again five times.
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Counts requests that reached the bridge rather than calls to Check, because the program's own
  // polls advance the script too.
  while (InfoRequests() < 12 && std::chrono::steady_clock::now() < until) {
    Check(id);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(InfoRequests(), 12) << program_->Stderr();
  // The twelfth request may have been made without its answer being applied yet, so the offline
  // state is awaited before live_count is read.
  ASSERT_TRUE(WaitTask(id, [](const bj::object& t) { return t.at("is_live") == false; }).is_object());
  auto task = Data("GET", "/api/v1/watch/list");
  // Answers 1, 3, 5, 7, 9 and 11 are live, each of the later five following an offline one, which
  // makes six starts.
  EXPECT_EQ(task.at("items").at(0).at("live_count"), 6) << json::Encode(task);
  ASSERT_TRUE(WaitEvent("live_end"));
  std::this_thread::sleep_for(1s);
  // Six starts and six ends still give one webhook of each, as the configured 300-second window is
  // longer than the test's waits together.
  EXPECT_EQ(Count("live_start"), 1);
  EXPECT_EQ(Count("live_end"), 1);
  ExpectNoSecretShown();
}

}  // namespace
}  // namespace skyvane
