// The real program with a fake node bridge that resolves a Douyin room to a local HTTP-FLV
// server: the room parses, its stream relays through the program byte for byte, and a
// recording of it starts, stops and leaves a playable file.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <sstream>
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

constexpr std::string_view kRecordRoom = "https://live.douyin.com/123456";

using testsupport::FreePort;
using testsupport::QueryEscape;


class LiveRecordE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    flv_bytes_ = fakes::SharedTestFLV(&err);
    ASSERT_FALSE(flv_bytes_.empty()) << err;
    // Paced like a live stream so a recording has time to start before the stream ends.
    flv_ = std::make_unique<fakes::FakeFlvServer>(
        flv_bytes_, "/live/stream.flv", fakes::FlvServeOptions{.bytes_per_second = static_cast<std::int64_t>(flv_bytes_.size() / 3)});
    bridge_ = std::make_unique<fakes::FakeNodeBridge>(bj::object{
        {"answers",
         bj::object{
             {"resolve", bj::object{{"result", bj::object{{"id", "123456"}, {"title", "Room"}, {"owner", "Anchor"}}}}},
             {"info", bj::object{{"result", bj::object{{"roomId", "123456"},
                                                        {"living", true},
                                                        {"owner", "Anchor"},
                                                        {"title", "Room title"},
                                                        {"cover", "http://127.0.0.1:9/cover.jpg"}}}}},
             {"stream", bj::object{{"result", bj::object{{"url", flv_->URL()},
                                                          {"name", "origin"},
                                                          {"source", "fake"},
                                                          {"onlyAudio", false}}}}},
         }}});
    port_ = FreePort();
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
  void TearDown() override {
    if (program_) {
      program_->Signal(SIGTERM);
      program_->Wait(10s);
    }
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

  testsupport::TempDir dir_;
  std::string flv_bytes_;
  std::unique_ptr<fakes::FakeFlvServer> flv_;
  std::unique_ptr<fakes::FakeNodeBridge> bridge_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ChildProcess> program_;
};

TEST_F(LiveRecordE2E, ParsesRelaysAndRecordsADouyinRoomThroughTheBridge) {
  auto parsed = Data("GET", "/api/v1/live/parse?url=" + QueryEscape(kRecordRoom));
  ASSERT_TRUE(parsed.is_object());
  auto text = json::Encode(parsed);
  EXPECT_NE(text.find("Anchor"), std::string::npos) << text;
  EXPECT_NE(text.find(flv_->URL()), std::string::npos) << text;

  // The relay hands the player the upstream bytes unchanged.
  auto relayed = testsupport::Fetch(port_, "GET", "/api/v1/live/stream?url=" + QueryEscape(kRecordRoom));
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->status, 200);
  EXPECT_EQ(relayed->Header("Content-Type"), "video/x-flv");
  EXPECT_EQ(relayed->body, flv_bytes_);

  auto started = Data("POST", "/api/v1/record/start", json::Encode(bj::object{{"url", kRecordRoom}, {"quality", "OD"}}));
  ASSERT_TRUE(started.is_object());
  std::string id(started.at("id").as_string());
  std::this_thread::sleep_for(1500ms);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Data("POST", "/api/v1/record/stop", json::Encode(bj::object{{"id", id}})).is_object());
  std::string status;
  while (std::chrono::steady_clock::now() - t0 < 5s) {
    auto list = Data("GET", "/api/v1/record/list");
    for (const auto& s : list.at("sessions").as_array()) {
      if (s.at("id").as_string() == id) status = std::string(s.at("status").as_string());
    }
    if (status == "stopped") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);

  auto files = Data("GET", "/api/v1/record/files");
  ASSERT_TRUE(files.is_object());
  ASSERT_GE(files.at("total").to_number<int>(), 1)
      << json::Encode(files) << json::Encode(Data("GET", "/api/v1/record/list")) << program_->Stderr();
  int probed = 0;
  for (auto& e : fs::recursive_directory_iterator(dir_.Path() / "records")) {
    if (e.path().extension() != ".flv") continue;
    auto probe = fakes::ProbeFLV(e.path());
    EXPECT_TRUE(probe.ok) << e.path() << ": " << probe.message;
    ++probed;
  }
  EXPECT_GE(probed, 1);
  // Both the parse and the recording went through the bridge, not the page fallback.
  EXPECT_EQ(program_->Stderr().find("降级 SSR"), std::string::npos) << program_->Stderr();
}

// SIGTERM while a recording runs: the program finishes the open file (its metadata tells the
// true length), lists the session as ended, exits, and leaves no child of its own behind.
TEST_F(LiveRecordE2E, SigtermFinishesTheOpenRecording) {
  // Paced over 8 seconds: still recording when the signal comes.
  flv_->SetOptions(fakes::FlvServeOptions{.bytes_per_second = static_cast<std::int64_t>(flv_bytes_.size() / 8),
                                          .chunk_size = 2048});
  auto started = Data("POST", "/api/v1/record/start", json::Encode(bj::object{{"url", kRecordRoom}, {"quality", "OD"}}));
  ASSERT_TRUE(started.is_object());
  const std::string id(started.at("id").as_string());
  // Signalled once the file holds well over a second of media: the clip's bytes sit mostly in
  // its key frames (one a second of four), so five eighths of them reach into the third second.
  const std::int64_t threshold = static_cast<std::int64_t>(flv_bytes_.size() * 5 / 8);
  auto current_bytes = [&]() -> std::int64_t {
    auto list = Data("GET", "/api/v1/record/list");
    if (!list.is_object()) return -1;
    for (const auto& s : list.at("sessions").as_array()) {
      const auto& o = s.as_object();
      if (!o.contains("id") || o.at("id").as_string() != id) continue;
      const auto* b = o.if_contains("current_bytes");
      return b ? b->to_number<std::int64_t>() : 0;
    }
    return -1;
  };
  const auto grow_limit = std::chrono::steady_clock::now() + 20s;
  for (std::int64_t got = 0; (got = current_bytes()) < threshold;) {
    ASSERT_GE(got, 0) << program_->Stderr();
    ASSERT_LT(std::chrono::steady_clock::now(), grow_limit) << got << " bytes\n" << program_->Stderr();
    std::this_thread::sleep_for(50ms);
  }
  program_->Signal(SIGTERM);
  auto code = program_->Wait(10s);
  ASSERT_TRUE(code.has_value()) << program_->Stderr();
  EXPECT_EQ(*code, 0) << program_->Stderr();
  program_.reset();

  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir_.Path() / "records")) {
    if (e.path().extension() != ".flv") continue;
    ++files;
    const std::string bytes = fakes::ReadFileBytes(e.path());
    auto walk = fakes::WalkFLV(bytes);
    EXPECT_EQ(walk.rest, 0u);
    ASSERT_FALSE(walk.tags.empty());
    ASSERT_EQ(walk.tags[0].type, 18);
    // The metadata's duration against what ffprobe finds in the file.
    const std::string& meta = walk.tags[0].bytes;
    auto at = meta.find(std::string("\x00\x08" "duration\x00", 11));
    ASSERT_NE(at, std::string::npos);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(meta[at + 11 + i]);
    const double said = std::bit_cast<double>(bits);
    auto probe = fakes::ProbeFLV(e.path());
    EXPECT_TRUE(probe.ok) << probe.message;
    // ffprobe takes an FLV's duration from that same metadata: the length is checked against
    // the tags themselves, the last one's time plus about a frame.
    const double last_ms = walk.tags.back().timestamp;
    EXPECT_GT(said, 0.5);
    EXPECT_GE(said, last_ms / 1000.0);
    EXPECT_NEAR(said, last_ms / 1000.0, 0.2) << walk.tags.size() << " tags";
  }
  EXPECT_EQ(files, 1);
  // The session list on disk says the session was stopped (not cut off by the exit, and not
  // left reconnecting).
  const std::string state = fakes::ReadFileBytes(dir_.Path() / "records" / "sessions.json");
  auto saved = json::Decode(state);
  ASSERT_TRUE(saved && saved->is_array()) << state;
  std::string status;
  for (const auto& s : saved->as_array()) {
    if (s.is_object() && s.as_object().at("id").as_string() == id) status = s.as_object().at("status").as_string();
  }
  EXPECT_EQ(status, "stopped") << state;
  // No process started for the program (the bridge runs from its directory) outlives it.
  const std::string mark = bridge_->Dir().string();
  auto limit = std::chrono::steady_clock::now() + 3s;
  std::vector<std::string> left;
  do {
    left.clear();
    for (auto& p : fs::directory_iterator("/proc")) {
      const std::string name = p.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmd = fakes::ReadFileBytes(p.path() / "cmdline");
      if (cmd.find(mark) != std::string::npos) left.push_back(name + " " + cmd);
    }
    if (!left.empty()) std::this_thread::sleep_for(100ms);
  } while (!left.empty() && std::chrono::steady_clock::now() < limit);
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(LiveRecordE2E, AViewerLeavingEndsTheUpstreamStream) {
  // Paced over 30 seconds, so the relay is still copying when the viewer goes.
  flv_->SetOptions(fakes::FlvServeOptions{.bytes_per_second = static_cast<std::int64_t>(flv_bytes_.size() / 30),
                                          .chunk_size = 2048});
  testsupport::HttpConn viewer(port_);
  ASSERT_TRUE(viewer.Send("GET /api/v1/live/stream?url=" + QueryEscape(kRecordRoom) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto head = viewer.ReadHead();
  ASSERT_TRUE(head) << program_->Stderr();
  ASSERT_EQ(head->status, 200);
  ASSERT_TRUE(viewer.ReadChunk());
  auto limit = std::chrono::steady_clock::now() + 5s;
  while (flv_->Active() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(flv_->Active(), 1);

  viewer.Close();
  // Generous for a loaded machine; without the cancellation the upstream would run on for
  // the rest of the 30 seconds.
  auto closed_at = std::chrono::steady_clock::now();
  while (flv_->Active() != 0 && std::chrono::steady_clock::now() - closed_at < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(flv_->Active(), 0);
}

}  // namespace
}  // namespace skyvane
