// The state file: written atomically with mode 0600, restored at start-up with the repair of
// conversions that a restart interrupted, and the checked resolution of danmaku files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fake_deps.hpp"
#include "support/test_server.hpp"
#include "watch/manager.hpp"

namespace skyvane::watch {
namespace {

namespace fs = std::filesystem;
using testing::FakeWorld;

class WatchStateFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<Manager> Open() {
    auto m = Manager::NewManager(world_.Bind(dir_.Path().string()));
    EXPECT_TRUE(m) << m.error().Text();
    return m ? std::move(*m) : nullptr;
  }
  fs::path StatePath() { return dir_.Path() / "state" / "watches.json"; }
  void WriteState(const std::string& text) {
    fs::create_directories(StatePath().parent_path());
    std::ofstream(StatePath()) << text;
  }

  FakeWorld world_;
  testsupport::TempDir dir_;
};

TEST_F(WatchStateFileTest, RoundTripKeepsTasksAndCookies) {
  std::string id;
  {
    auto m = Open();
    auto v = m->Add("https://live.example/1", "douyin", "HD", true, false, 60, 30, "sid=secret");
    ASSERT_TRUE(v);
    id = v->ID;
    ASSERT_TRUE(m->Update(id, {.Enabled = false}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(StatePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(StatePath().string() + ".tmp"));
  auto saved = json::Decode([&] {
    std::ifstream in(StatePath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(saved && saved->is_array());
  EXPECT_EQ(saved->as_array()[0].at("cookies"), "sid=secret");

  auto m = Open();
  auto list = m->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, id);
  EXPECT_EQ(list[0].Quality, "HD");
  EXPECT_EQ(list[0].Interval, 60);
  EXPECT_EQ(list[0].SegmentMinutes, 30);
  EXPECT_EQ(list[0].Status, StatusStopped);
  EXPECT_FALSE(list[0].Enabled);
  // Cookies stay out of the API's view.
  EXPECT_FALSE(ToJSON(list[0]).contains("cookies"));
}

TEST_F(WatchStateFileTest, RestoreRepairsInterruptedConversionsAndRuntimeFields) {
  world_.Set([](FakeWorld& w) { w.media["r/a.mp4"] = 777; });
  WriteState(R"([{"id":"aaaaaaaaaaaa","room_url":"https://live.example/1","source":"douyin","quality":"OD",
    "interval":0,"segment_minutes":0,"enabled":false,"status":"live","recording":true,
    "record_session_id":"old","record_suppressed":true,"danmaku_active":true,"danmaku_file":"x.jsonl",
    "created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:00Z",
    "products":[{"session_id":"old","started_at":"2024-05-01T10:00:00Z","segments":[
      {"flv":"r/a.flv","size":1,"started_at":"2024-05-01T10:00:00Z","convert_status":"running","convert_job_id":"j1"},
      {"flv":"r/b.flv","mp4":"r/b.mp4","size":1,"started_at":"2024-05-01T10:00:00Z","convert_status":"running","convert_job_id":"j2","convert_error":"x"},
      {"flv":"r/c.flv","mp4":"r/c.mp4","size":1,"started_at":"2024-05-01T10:00:00Z","convert_status":"failed","convert_error":"boom"}]}]},
    {"id":"bbbbbbbbbbbb","room_url":"  "}])");
  auto m = Open();
  auto list = m->List();
  ASSERT_EQ(list.size(), 1u);  // the entry without a room is skipped
  const View& v = list[0];
  EXPECT_EQ(v.Status, StatusStopped);
  EXPECT_EQ(v.Interval, 30);
  EXPECT_EQ(v.SegmentMinutes, 60);
  EXPECT_FALSE(v.Recording);
  EXPECT_EQ(v.RecordSessionID, "");
  EXPECT_FALSE(v.RecordSuppressed);
  EXPECT_FALSE(v.DanmakuActive);
  EXPECT_EQ(v.DanmakuFile, "");
  const auto& segs = v.Products.at(0).Segments;
  EXPECT_EQ(segs[0].Mp4, "r/a.mp4");
  EXPECT_EQ(segs[0].ConvertStatus, ConvertSuccess);
  EXPECT_EQ(segs[0].OutputSize, 777);
  EXPECT_EQ(segs[0].ConvertJobID, "");
  EXPECT_EQ(segs[1].ConvertStatus, ConvertWaiting);
  EXPECT_EQ(segs[1].ConvertJobID, "");
  EXPECT_EQ(segs[1].ConvertError, "");
  EXPECT_EQ(segs[2].ConvertStatus, ConvertFailed);  // final states stay
  EXPECT_EQ(segs[2].ConvertError, "boom");
}

TEST_F(WatchStateFileTest, CorruptFileMeansNoTasks) {
  for (std::string text : {"{not json", "{\"a\":1}", "   \n"}) {
    WriteState(text);
    auto m = Open();
    EXPECT_TRUE(m->List().empty()) << text;
  }
}

TEST_F(WatchStateFileTest, ArchiveFilesMustBeTheTasksAndInsideTheRoot) {
  const fs::path root = dir_.Path() / "danmaku";
  fs::create_directories(root / "douyin" / "A");
  std::ofstream(root / "douyin" / "A" / "one.jsonl") << "{}\n";
  std::ofstream(root / "douyin" / "A" / "two.jsonl") << "{}\n";
  std::ofstream(dir_.Path() / "outside.jsonl") << "{}\n";
  WriteState(R"([{"id":"aaaaaaaaaaaa","room_url":"https://live.example/1","enabled":false,
    "created_at":"2024-05-01T10:00:00Z","danmaku_archives":[
      {"file":"douyin/A/one.jsonl","started_at":"2024-05-01T10:00:00Z"},
      {"file":"../outside.jsonl","started_at":"2024-05-01T10:00:00Z"},
      {"file":"douyin/A/gone.jsonl","started_at":"2024-05-01T10:00:00Z"}]}])");
  auto m = Open();
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"douyin\\A\\one.jsonl", ""},
      {" douyin/A/one.jsonl ", ""},
      {"douyin/A/two.jsonl", "该任务还没有弹幕文件"},  // exists, but not the task's
      {"../outside.jsonl", "非法弹幕文件路径"},
      {"douyin/A/gone.jsonl", "该任务还没有弹幕文件"},
      {"", "该任务还没有弹幕文件"},
  };
  for (const auto& c : cases) {
    auto r = m->ResolveArchiveFile("aaaaaaaaaaaa", c.rel);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().Text();
      EXPECT_EQ(r->abs, root / "douyin" / "A" / "one.jsonl");
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error().Text(), c.want) << c.rel;
    }
  }
  EXPECT_EQ(m->ResolveArchiveFile("nope", "douyin/A/one.jsonl").error().Text(), "监听任务不存在");
}

}  // namespace
}  // namespace skyvane::watch
