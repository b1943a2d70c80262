// The state file: written atomically with mode 0600, restored at start-up with the repair of
// conversions that a restart interrupted, and the checked resolution of danmaku files.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fake_deps.hpp"
#include "support/test_server.hpp"
#include "watch/manager.hpp"
#include "watch/state_encoder.hpp"

namespace skyvane::watch {
namespace {

namespace fs = std::filesystem;
using testing::FakeWorld;

// Each test gets its own temporary directory and fake world, shared by all the Managers it opens.
// Opening a second Manager after the first is destroyed therefore stands for a restart: the file
// under StatePath() carries the tasks from one to the next.
class WatchStateFileTest : public ::testing::Test {
 protected:
  // Returns null after recording the failure, because the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  std::unique_ptr<Manager> Open() {
    auto m = Manager::NewManager(world_.Bind(dir_.Path().string()));
    EXPECT_TRUE(m) << m.error().Text();
    return m ? std::move(*m) : nullptr;
  }
  fs::path StatePath() { return dir_.Path() / "state" / "watches.json"; }
  // Call this before Open(), since the file is read at start-up. It creates the directory itself
  // because no Manager may have run yet, and the temporary stream is flushed and closed when the
  // statement ends.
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
    // The inner scope destroys this Manager before the file is examined and before a second one
    // opens the same directory.
    auto m = Open();
    auto v = m->Add("https://live.example/1", "douyin", "HD", true, false, 60, 30, "sid=secret");
    ASSERT_TRUE(v);
    id = v->ID;
    ASSERT_TRUE(m->Update(id, {.Enabled = false}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(StatePath().c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(StatePath().string() + ".tmp"));
  // Decodes the raw file instead of asking a Manager, because the view that List() returns encodes
  // without cookies.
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
  // The 60 and 30 passed to Add come back as interval and segment length, so the update that set
  // only Enabled left them alone.
  EXPECT_EQ(list[0].Interval, 60);
  EXPECT_EQ(list[0].SegmentMinutes, 30);
  EXPECT_EQ(list[0].Status, StatusStopped);
  EXPECT_FALSE(list[0].Enabled);
  // Cookies stay out of the API's view.
  EXPECT_FALSE(ToJSON(list[0]).contains("cookies"));
}

TEST_F(WatchStateFileTest, RestoreRepairsInterruptedConversionsAndRuntimeFields) {
  // The fake world knows r/a.mp4 with size 777 and has no entry for r/b.mp4. That difference
  // decides which of the two "running" segments below counts as converted.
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
  // The file holds 0 for both numbers, and the load replaces them with the defaults 30 and 60.
  EXPECT_EQ(v.Interval, 30);
  EXPECT_EQ(v.SegmentMinutes, 60);
  EXPECT_FALSE(v.Recording);
  EXPECT_EQ(v.RecordSessionID, "");
  EXPECT_FALSE(v.RecordSuppressed);
  EXPECT_FALSE(v.DanmakuActive);
  EXPECT_EQ(v.DanmakuFile, "");
  const auto& segs = v.Products.at(0).Segments;
  // Segment a was saved without an mp4 name, so r/a.mp4 has to come from r/a.flv. The output
  // exists, so the conversion counts as done, with 777 as its output size and the old job id
  // cleared.
  EXPECT_EQ(segs[0].Mp4, "r/a.mp4");
  EXPECT_EQ(segs[0].ConvertStatus, ConvertSuccess);
  EXPECT_EQ(segs[0].OutputSize, 777);
  EXPECT_EQ(segs[0].ConvertJobID, "");
  // The output of b does not exist, so it goes back to waiting. Job j2 died with the old process,
  // and its id and error text must not stick to the next attempt.
  EXPECT_EQ(segs[1].ConvertStatus, ConvertWaiting);
  EXPECT_EQ(segs[1].ConvertJobID, "");
  EXPECT_EQ(segs[1].ConvertError, "");
  EXPECT_EQ(segs[2].ConvertStatus, ConvertFailed);  // final states stay
  EXPECT_EQ(segs[2].ConvertError, "boom");
}

TEST_F(WatchStateFileTest, CorruptFileMeansNoTasks) {
  // Three ways to hold no list: a syntax error, valid JSON that is not an array, and only
  // whitespace. Each must still give a working Manager.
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
  // The archive list mixes a good entry, one that climbs out of the danmaku root and one whose
  // file is gone. The file two.jsonl exists on disk but is left out of the list.
  WriteState(R"([{"id":"aaaaaaaaaaaa","room_url":"https://live.example/1","enabled":false,
    "created_at":"2024-05-01T10:00:00Z","danmaku_archives":[
      {"file":"douyin/A/one.jsonl","started_at":"2024-05-01T10:00:00Z"},
      {"file":"../outside.jsonl","started_at":"2024-05-01T10:00:00Z"},
      {"file":"douyin/A/gone.jsonl","started_at":"2024-05-01T10:00:00Z"}]}])");
  auto m = Open();
  // An empty `want` means the lookup succeeds and yields one.jsonl; otherwise it is the exact
  // error text.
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
  // The first two cases show that backslashes and surrounding spaces are normalised before the
  // lookup. The path ../outside.jsonl is refused although the task lists it and the file exists:
  // being listed does not override the root check.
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


// Damage to the state file: what a crash or a full disk leaves must cost no more than the
// task it cuts, the damaged file is kept, and the previous save's copy stands in for a file
// that holds nothing readable.
class WatchStateDamageTest : public WatchStateFileTest {
 protected:
  // Disabled tasks a, b, c (the first `n`) as the encoder writes them.
  static std::string Tasks(std::string_view ids = "abc") {
    std::vector<StoredTask> tasks;
    for (char c : ids) {
      StoredTask t;
      // Twelve copies of one letter make the ids predictable, so 'b' gives bbbbbbbbbbbb and the
      // tests can both search for a task and name the expected survivors.
      t.view.ID = std::string(12, c);
      t.view.RoomURL = std::string("https://live.example/") + c;
      t.view.Status = "stopped";
      t.view.CreatedAt = t.view.UpdatedAt = SysTime(std::chrono::seconds(1'700'000'000 + c));
      // The nested product and segment put inner braces and brackets in each task, so recovery
      // cannot take the first closing brace as the end of a task.
      t.view.Products.push_back({.SessionID = "s", .StartedAt = t.view.CreatedAt, .Segments = {{.Flv = "x.flv"}}});
      t.cookies = "k=v";
      tasks.push_back(std::move(t));
    }
    return EncodeStateFile(tasks);
  }
  // Where task `c` starts in Tasks().
  static std::size_t TaskStart(const std::string& text, char c) {
    // Relies on the encoder's two-space indentation and on id being the first member. The offset
    // is that of the opening brace itself, after its indentation; the damage offsets in
    // WhatEachDamageKeeps count from there.
    return text.find("{\n    \"id\": \"" + std::string(12, c));
  }
  std::vector<std::string> IDs(Manager& m) {
    std::vector<std::string> ids;
    for (const auto& v : m.List()) ids.push_back(v.ID);
    // Sorted so that comparisons do not depend on the order of List(); expected lists must be
    // sorted too.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Matches by prefix because the rest of the name varies. The state directory must exist, or the
  // iterator throws.
  std::vector<fs::path> SetAside() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(StatePath().parent_path()))
      if (e.path().filename().string().starts_with("watches.json.corrupt-")) out.push_back(e.path());
    return out;
  }
  // A missing file reads as an empty string. Binary mode keeps the bytes exact, which the
  // comparisons with damaged content need.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the first poll of every task is on disk: the next ones come an interval
  // later, so meanwhile the file changes only by what the test does.
  void WaitFirstPollsSaved(std::size_t tasks) {
    // Gives up after 2000 rounds of 10 ms, about 20 seconds. A file that is missing or does not
    // decode counts as no polls yet and is tried again.
    for (int i = 0; i < 2000; ++i) {
      auto v = json::Decode(Read(StatePath()));
      std::size_t polled = 0;
      if (v && v->is_array())
        for (const auto& t : v->as_array()) polled += t.at("check_count").as_int64() >= 1;
      // The match is exact, so `tasks` must be the number of enabled tasks in the file. On a
      // timeout, FAIL() leaves only this helper, not the calling test.
      if (polled == tasks) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the first polls were never saved";
  }
};

TEST_F(WatchStateDamageTest, TruncatedFileKeepsItsIntactTasksTheFileAndTheBackup) {
  std::vector<std::string> added;
  {
    auto m = Open();
    // Three adds mean several saves, so a previous file exists to be kept as the backup. The loop
    // ends with its Manager destroyed, so nothing rewrites the file once it is cut.
    for (int i = 0; i < 3; ++i) {
      auto v = m->Add("https://live.example/" + std::to_string(i), "douyin", "OD", false, false, 60, 60, "");
      ASSERT_TRUE(v) << v.error().Text();
      added.push_back(v->ID);
    }
  }
  const std::string full = Read(StatePath());
  ASSERT_TRUE(fs::exists(StatePath().string() + ".bak"));
  // Cut in the middle of the last task, as a crash during the write would.
  const std::string cut = full.substr(0, full.rfind("\"room_url\""));
  WriteState(cut);

  auto m = Open();
  // The cut falls in the last task of the file, the third one added, so the first two must
  // survive.
  std::vector<std::string> want(added.begin(), added.begin() + 2);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(IDs(*m), want);
  auto aside = SetAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Read(aside[0]), cut);
  EXPECT_TRUE(fs::exists(StatePath().string() + ".bak"));

  // The next save writes what was kept and leaves the damaged file alone.
  ASSERT_TRUE(m->Update(want[0], {.Quality = "HD"}));
  auto saved = json::Decode(Read(StatePath()));
  ASSERT_TRUE(saved && saved->is_array());
  EXPECT_EQ(saved->as_array().size(), 2u);
  EXPECT_EQ(Read(SetAside().at(0)), cut);
}

TEST_F(WatchStateDamageTest, WhatEachDamageKeeps) {
  const std::string text = Tasks();
  const std::size_t b = TaskStart(text, 'b'), c = TaskStart(text, 'c');
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  std::string lost_quote = text;
  // With b at the brace, b + 10 is the colon after the "id" key, and the search finds b + 12, the
  // quote that opens the value. Without it the later quotes pair up wrongly, yet c must still be
  // found.
  lost_quote.erase(text.find('"', b + 10), 1);  // b's first value never ends its string
  std::string zeroed = text;
  // The id value of c closes at c + 25, so c keeps its id but loses its closing brace and the
  // array its bracket. The file length stays the same.
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(c) + 40, zeroed.end(), '\0');  // a tail of zeros
  std::string garbage_in_b = text;
  // Offset b + 20 lies inside the id value, so its closing quote goes too, and the stray brackets
  // would mislead a reader that only counts nesting.
  garbage_in_b.replace(b + 20, 30, "\x01\xff garbage ]]] }}} ");
  const std::string a(12, 'a'), bb(12, 'b'), cc(12, 'c');
  struct Case {
    const char* name;
    // For `main`, nullopt means no file at all, while "" is a file of zero length.
    std::optional<std::string> main, backup;
    std::vector<std::string> want;
    bool set_aside;  // the main file is damaged and kept
  } cases[] = {
      {"intact", text, std::nullopt, {a, bb, cc}, false},
      {"cut inside c", text.substr(0, c + 100), std::nullopt, {a, bb}, true},
      {"cut right after b", text.substr(0, c - 4), std::nullopt, {a, bb}, true},
      {"b never ends a string", lost_quote, std::nullopt, {a, cc}, true},
      {"garbage inside b", garbage_in_b, std::nullopt, {a, cc}, true},
      {"zeros over c", zeroed, std::nullopt, {a, bb}, true},
      {"text after the array", text + "\n}garbage", std::nullopt, {a, bb, cc}, true},
      {"an entry that is no task", "[1, " + text.substr(1), std::nullopt, {a, bb, cc}, true},
      {"nothing readable: the backup", "{\"not\": ", Tasks("ab"), {a, bb}, true},
      {"empty: the backup", "", text, {a, bb, cc}, false},
      {"missing: the backup", std::nullopt, text, {a, bb, cc}, false},
      {"an empty list is no damage", "[]", text, {}, false},
  };
  // Taking c - 4 in "cut right after b" drops the comma, newline and two spaces before c, so the
  // text ends at b's closing brace. The backup is used only when the main file yields no list:
  // "[]" is a valid answer and wins over a full backup.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts each case from an empty directory, so that no backup or set-aside file carries over
    // from the one before.
    fs::remove_all(StatePath().parent_path());
    fs::create_directories(StatePath().parent_path());
    if (k.main) WriteState(*k.main);
    if (k.backup) std::ofstream(StatePath().string() + ".bak") << *k.backup;
    auto m = Open();
    EXPECT_EQ(IDs(*m), k.want);
    auto aside = SetAside();
    EXPECT_EQ(aside.size(), k.set_aside ? 1u : 0u);
    if (k.set_aside && !aside.empty()) {
      EXPECT_EQ(Read(aside[0]), *k.main);
    }
    if (k.backup) {
      EXPECT_EQ(Read(StatePath().string() + ".bak"), *k.backup);  // read, never replaced by a load
    }
  }
}

TEST_F(WatchStateDamageTest, EverySaveKeepsThePreviousFileAsBackup) {
  auto m = Open();
  auto v = m->Add("https://live.example/1", "douyin", "OD", false, false, 60, 60, "");
  ASSERT_TRUE(v);
  // Without this wait, a poll's save could fall between reading the file and the update, and the
  // backup would then hold that save instead of `first`.
  WaitFirstPollsSaved(1);
  const std::string first = Read(StatePath());
  ASSERT_TRUE(m->Update(v->ID, {.Quality = "HD"}));
  EXPECT_EQ(Read(StatePath().string() + ".bak"), first);
  const std::string second = Read(StatePath());
  ASSERT_TRUE(m->Update(v->ID, {.Quality = "LD"}));
  EXPECT_EQ(Read(StatePath().string() + ".bak"), second);
  struct stat st {};
  ASSERT_EQ(::stat((StatePath().string() + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the same cookies
  EXPECT_FALSE(fs::exists(StatePath().string() + ".bak.tmp"));
}

// A save that cannot be written is the caller's answer, and the change it carried is not
// made: what the API says matches what a restart would find.
TEST_F(WatchStateDamageTest, FailedSaveIsAnErrorAndTheChangeIsNotMade) {
  auto m = Open();
  auto v = m->Add("https://live.example/1", "douyin", "OD", false, false, 60, 60, "");
  ASSERT_TRUE(v);
  WaitFirstPollsSaved(1);
  // As a full disk would, every write of the temporary file now fails (root ignores modes).
  fs::create_directory(StatePath().string() + ".tmp");

  // Checks the error's identity and the start of its text, which shows that opening the temporary
  // file is the step that failed. The rest of the message is left open.
  auto expect_not_saved = [](const Error& e) {
    EXPECT_TRUE(Is(e, ErrStateNotSaved)) << e.Text();
    EXPECT_TRUE(e.Text().starts_with("保存监听任务失败: open ")) << e.Text();
  };
  auto up = m->Update(v->ID, {.Enabled = false, .Quality = "HD", .Interval = 120});
  ASSERT_FALSE(up);
  expect_not_saved(up.error());
  // Reads the Manager's memory, where all three changes must be undone together; the status shows
  // the task was not left stopped either.
  auto now = m->Get(v->ID);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Quality, "OD");
  EXPECT_EQ(now->Interval, 60);
  EXPECT_TRUE(now->Enabled);
  EXPECT_EQ(now->Status, StatusWatching);

  auto rm = m->Remove(v->ID);
  ASSERT_FALSE(rm);
  expect_not_saved(rm.error());
  EXPECT_TRUE(m->Get(v->ID));

  auto add = m->Add("https://live.example/2", "douyin", "OD", false, false, 60, 60, "");
  ASSERT_FALSE(add);
  expect_not_saved(add.error());
  EXPECT_EQ(m->List().size(), 1u);
  // The file on disk must also be the last good save, with one task and the old quality.
  auto saved = json::Decode(Read(StatePath()));
  ASSERT_TRUE(saved && saved->is_array());
  ASSERT_EQ(saved->as_array().size(), 1u);
  EXPECT_EQ(saved->as_array()[0].at("quality"), "OD");

  // The same Manager must recover once the obstacle is gone, and the Add that failed before must
  // now succeed.
  fs::remove(StatePath().string() + ".tmp");
  ASSERT_TRUE(m->Update(v->ID, {.Quality = "HD"}));
  ASSERT_TRUE(m->Add("https://live.example/2", "douyin", "OD", false, false, 60, 60, ""));
  // Destroys the first Manager before the reopen, so the second one reads a file that nobody else
  // is writing.
  m.reset();
  auto again = Open();
  EXPECT_EQ(again->List().size(), 2u);
  EXPECT_EQ(again->Get(v->ID)->Quality, "HD");
}

}  // namespace
}  // namespace skyvane::watch
