// The session list across restarts: ended sessions come back as they ended, and one the
// program died under comes back ended as "interrupted" with the file it left.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/manager_test_support.hpp"
#include "recorder/naming.hpp"
#include "service/record_service.hpp"
#include "support/test_server.hpp"

namespace skyvane::recorder {
namespace {

namespace fs = std::filesystem;
using fakes::FakeFlvServer;
using testing::Eventually;
using testing::FakeResolver;
using Step = FakeResolver::Step;
using namespace std::chrono_literals;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Status per session id in the state file.
std::map<std::string, std::string> SavedStatuses(const fs::path& file) {
  std::map<std::string, std::string> out;
  auto v = json::Decode(Read(file));
  if (!v || !v->is_array()) return out;
  for (const auto& s : v->as_array())
    out[std::string(s.at("id").as_string())] = std::string(s.at("status").as_string());
  return out;
}

class RecordSessionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_FALSE(fakes::SharedTestFLV(&err).empty()) << err;
  }
  std::unique_ptr<service::RecordService> Open(FakeResolver& r) {
    auto svc = service::RecordService::WithResolver(root_.string(), 0, r.Func(), testing::FastOptions());
    EXPECT_TRUE(svc) << svc.error().Text();
    return svc ? std::move(*svc) : nullptr;
  }

  testsupport::TempDir dir_;
  fs::path root_ = dir_.Path() / "records";
  fs::path state_ = root_ / "sessions.json";
};

TEST_F(RecordSessionStateTest, RestartListsEndedAndInterruptedSessions) {
  FakeFlvServer full(fakes::SharedTestFLV());
  fakes::FlvServeOptions silent_opts;
  // Some tags, then nothing: the session stays active with bytes in its file.
  silent_opts.stall_after = static_cast<std::int64_t>(fakes::SharedTestFLV().size() / 2);
  FakeFlvServer silent(fakes::SharedTestFLV(), "/live/stream.flv", silent_opts);
  // a: live, then offline after its stream ends; b: live.
  FakeResolver r(full.URL(), {{}, {Step::Offline}, {}});

  SessionData a_ended;
  std::string b_id, b_file, snapshot;
  {
    auto svc = Open(r);
    auto a = svc->Start(Context::Background(), "https://live.example/a", "OD", "", 0, "");
    ASSERT_TRUE(a) << a.error().Text();
    ASSERT_TRUE(Eventually([&] { return !(*a)->IsActive(); }));
    a_ended = (*a)->Data();
    ASSERT_EQ(a_ended.Status, "offline");
    ASSERT_FALSE(a_ended.Segments.empty());

    r.SetStreamURL(silent.URL());
    auto b = svc->Start(Context::Background(), "https://live.douyin.com/b", "OD", "sid=secret", 0, "task-1");
    ASSERT_TRUE(b) << b.error().Text();
    b_id = (*b)->ID();
    b_file = SegmentRelPath("douyin", "主播", "标题", (*b)->StartTime(), 0);
    ASSERT_TRUE(Eventually([&] { return (*b)->Data().CurrentBytes > 13; }));
    snapshot = Read(state_);  // what the file said while b was running
  }
  EXPECT_EQ(snapshot.find("secret"), std::string::npos);  // cookies stay out of it
  // A shutdown ends b like any stop.
  EXPECT_EQ(SavedStatuses(state_), (std::map<std::string, std::string>{{a_ended.ID, "offline"}, {b_id, "stopped"}}));

  // As if the program had died with b running: its end was never written.
  { std::ofstream(state_, std::ios::binary | std::ios::trunc) << snapshot; }
  const SysTime restarted = std::chrono::system_clock::now();
  auto svc = Open(r);
  auto list = svc->List();
  ASSERT_EQ(list.size(), 2u);

  SessionData b = list[0]->Data();
  EXPECT_EQ(b.ID, b_id);
  EXPECT_EQ(b.Status, "interrupted");
  EXPECT_FALSE(list[0]->IsActive());
  ASSERT_TRUE(b.EndTime);
  EXPECT_GE(*b.EndTime, b.StartTime);
  EXPECT_LE(*b.EndTime, restarted);
  ASSERT_EQ(b.Segments.size(), 1u);
  EXPECT_EQ(b.Segments[0].Name, b_file);
  EXPECT_EQ(b.Segments[0].Size, static_cast<std::int64_t>(fs::file_size(root_ / b_file)));
  EXPECT_EQ(b.Bytes, b.Segments[0].Size);
  EXPECT_EQ(b.WatchTaskID, "task-1");
  auto shown = list[0]->ToJSON().as_object();
  EXPECT_EQ(shown.at("status"), "interrupted");
  EXPECT_TRUE(shown.contains("end_time"));
  EXPECT_FALSE(shown.contains("current_segment"));

  SessionData a = list[1]->Data();
  EXPECT_EQ(json::Encode(ToJSON(a)), json::Encode(ToJSON(a_ended)));  // exactly as it ended

  // Restored sessions answer like any ended one.
  auto stopped = svc->Stop(b_id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)->Data().Status, "interrupted");

  // The restart wrote down what it found: the next one agrees.
  svc.reset();
  auto again = Open(r);
  auto list2 = again->List();
  ASSERT_EQ(list2.size(), 2u);
  EXPECT_EQ(json::Encode(list2[0]->ToJSON()), json::Encode(ToJSON(b)));
}

TEST_F(RecordSessionStateTest, UnreadableStateFileIsSetAsideAndTheListStartsEmpty) {
  fs::create_directories(root_);
  { std::ofstream(state_) << "[{\"id\": \"x\", \"start_ti"; }
  FakeResolver r("http://127.0.0.1:9/none", {{Step::Offline}});
  auto svc = Open(r);
  EXPECT_TRUE(svc->List().empty());
  int kept = 0;
  for (const auto& e : fs::directory_iterator(root_))
    if (e.path().filename().string().starts_with("sessions.json.corrupt-")) ++kept;
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace skyvane::recorder
