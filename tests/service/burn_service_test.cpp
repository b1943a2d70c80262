// Burn-in jobs at the service level: a real burn with the real ffmpeg whose frames are
// compared with the source's, failures that must leave nothing behind, refused requests,
// and the limit and per-video exclusion with a stand-in ffmpeg that waits to be released.
#include <thread>

#include <gtest/gtest.h>

#include "danmaku/ass.hpp"
#include "fakes/flv_media.hpp"
#include "service/burn_service.hpp"
#include "service/burn_test_support.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"

namespace skyvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ArchiveLine;
using testsupport::MakeFLV;
using testsupport::ScratchDirs;
using testsupport::TempDir;
using testsupport::WriteText;

constexpr std::int64_t kBase = 1'700'000'000;

// A service over `dir`/records and `dir`/danmaku whose scratch directories go to `dir`/tmp.
struct Fixture {
  TempDir t;
  fs::path records = t.Path() / "records";
  fs::path danmaku = t.Path() / "danmaku";
  fs::path tmp = t.Path() / "tmp";
  std::unique_ptr<BurnService> svc;

  explicit Fixture(std::shared_ptr<const plugin::ffmpeg::Engine> engine, std::int64_t limit = 2) {
    fs::create_directories(tmp);
    auto s = BurnService::NewBurnService(std::move(engine), records.string(), danmaku.string(), limit);
    EXPECT_TRUE(s) << s.error().Text();
    if (s) {
      svc = std::move(*s);
      svc->SetTempDir(tmp.string());
    }
  }
};

std::shared_ptr<const plugin::ffmpeg::Engine> RealEngine() {
  auto e = plugin::ffmpeg::Engine::New("");
  EXPECT_TRUE(e) << e.error().Text();
  return e ? *e : nullptr;
}

// Polls until the job leaves "running" (bounded, so a stuck job fails the test).
BurnJob WaitDone(const BurnService& svc, const std::string& id) {
  auto until = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    auto j = svc.Get(id);
    EXPECT_TRUE(j) << id;
    if (!j || j->Status != "running" || std::chrono::steady_clock::now() > until) return j ? *j : BurnJob{};
    std::this_thread::sleep_for(20ms);
  }
}

void WaitIdle(const BurnService& svc) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (svc.ActiveCount() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
}

bool WaitForFile(const fs::path& p) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(BurnService, BurnsSubtitlesIntoThePicture) {
  Fixture f(RealEngine());
  ASSERT_TRUE(f.svc);
  EXPECT_TRUE(f.svc->Available());
  const fs::path video = f.records / "douyin" / "主播" / "seg.flv";
  MakeFLV(video, {.seconds = 3, .size = "320x180"});
  // Two pinned lines stand at the top centre for the whole clip; chats scroll in; the like
  // is not among the default types.
  WriteText(f.danmaku / "douyin" / "room.jsonl",
            ArchiveLine("super_chat", "观众甲", "WWWWWWWWWW 弹幕", kBase, 30) +
                ArchiveLine("guard", "观众乙", "", kBase, 1, "舰长") + ArchiveLine("chat", "u1", "第一条弹幕", kBase) +
                ArchiveLine("like", "u2", "", kBase + 1, 3) + ArchiveLine("chat", "u3", "HELLO HELLO", kBase + 1));

  BurnRequest req{"douyin/主播/seg.flv", "douyin/room.jsonl", kBase,
                  {.Types = std::vector<std::string>{"chat", "gift", "super_chat", "guard"}, .FontSize = 48}};
  auto started = f.svc->Start(req);
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->Output, "douyin/主播/seg_danmaku.mp4");
  EXPECT_EQ(started->FontSize, 48);
  EXPECT_EQ(started->SourceSize, static_cast<std::int64_t>(fs::file_size(video)));

  BurnJob done = WaitDone(*f.svc, started->ID);
  ASSERT_EQ(done.Status, "success") << done.Error;
  EXPECT_EQ(done.Progress, 100);
  EXPECT_EQ(done.Count, 4);
  EXPECT_EQ(done.BaseTS, kBase);
  EXPECT_GE(done.DurationMs, 2500);
  const fs::path out = f.records / "douyin" / "主播" / "seg_danmaku.mp4";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(done.OutputSize, static_cast<std::int64_t>(fs::file_size(out)));
  auto probe = fakes::ProbeFLV(out, 2);
  EXPECT_TRUE(probe.ok) << probe.message;
  EXPECT_TRUE(ScratchDirs(f.tmp).empty());

  // The same instant with and without subtitles: the pinned lines change the top of the
  // picture, while the bottom differs only by re-encoding.
  constexpr int W = 320, H = 180;
  auto before = testsupport::GrayFrame(video, 1.5, W, H);
  auto after = testsupport::GrayFrame(out, 1.5, W, H);
  int top = testsupport::ChangedPixels(before, after, W, 40, 0, 280, 50);
  int bottom = testsupport::ChangedPixels(before, after, W, 0, 120, W, H);
  EXPECT_GT(top, 300) << "bottom " << bottom;
  EXPECT_LT(bottom * 10, top);
}

TEST(BurnService, FailedJobsLeaveNothingBehind) {
  Fixture f(RealEngine());
  ASSERT_TRUE(f.svc);
  MakeFLV(f.records / "short.flv", {.seconds = 2});
  WriteText(f.records / "broken.mp4", "not a video at all");
  WriteText(f.danmaku / "late.jsonl", ArchiveLine("chat", "u", "too late", kBase + 1000));
  WriteText(f.danmaku / "ok.jsonl", ArchiveLine("chat", "u", "on time", kBase));

  struct Case {
    std::string name, video, danmaku;
    std::optional<std::vector<std::string>> types;
    std::string want;  // whole message, or its beginning when `prefix`
    bool prefix = false;
  } cases[] = {
      {"no danmaku in the video's span", "short.flv", "late.jsonl", std::nullopt,
       std::string(danmaku::kNoDanmakuInRange)},
      {"no type asked for is in the archive", "short.flv", "ok.jsonl", std::vector<std::string>{"follow"},
       std::string(danmaku::kNoDanmakuInRange)},
      {"ffmpeg cannot read the video", "broken.mp4", "ok.jsonl", std::nullopt, "ffmpeg 弹幕烧录失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = f.svc->Start({c.video, c.danmaku, kBase, {.Types = c.types}});
    ASSERT_TRUE(job) << job.error().Text();
    BurnJob done = WaitDone(*f.svc, job->ID);
    EXPECT_EQ(done.Status, "failed");
    if (c.prefix) {
      EXPECT_EQ(done.Error.rfind(c.want, 0), 0u) << done.Error;
    } else {
      EXPECT_EQ(done.Error, c.want);
    }
    EXPECT_LT(done.Progress, 100);
    EXPECT_TRUE(done.EndTime.has_value());
    EXPECT_EQ(done.OutputSize, 0);
    EXPECT_FALSE(fs::exists(f.records / done.Output)) << done.Output;
    WaitIdle(*f.svc);
    EXPECT_TRUE(ScratchDirs(f.tmp).empty());
  }
  // A failed job frees its video for another try.
  auto again = f.svc->Start({"short.flv", "late.jsonl", kBase + 1000, {}});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(WaitDone(*f.svc, again->ID).Status, "success");
}

TEST(BurnService, RefusedRequests) {
  Fixture f(RealEngine());
  ASSERT_TRUE(f.svc);
  WriteText(f.records / "live" / "a.flv", "flv");
  WriteText(f.records / "live" / "a.txt", "txt");
  fs::create_directories(f.records / "dir.flv");
  WriteText(f.records / "done.flv", "flv");
  WriteText(f.records / "done_danmaku.mp4", "mp4");
  WriteText(f.records / "in_records.jsonl", "{}");
  WriteText(f.danmaku / "r.jsonl", "{}");
  WriteText(f.danmaku / "r.txt", "{}");
  WriteText(f.danmaku / "only_here.flv", "flv");
  WriteText(f.t.Path() / "outside.flv", "flv");
  WriteText(f.t.Path() / "outside.jsonl", "{}");
  const std::string records = f.records.string(), danmaku = f.danmaku.string();

  struct Case {
    std::string video, danmaku, want;
  } cases[] = {
      {"", "r.jsonl", "视频与弹幕文件路径均不能为空"},
      {"live/a.flv", " \t", "视频与弹幕文件路径均不能为空"},
      {"../outside.flv", "r.jsonl", "视频文件不存在或路径非法: 非法文件路径"},
      {"live/../../outside.flv", "r.jsonl", "视频文件不存在或路径非法: 非法文件路径"},
      {"live\\..\\..\\outside.flv", "r.jsonl", "视频文件不存在或路径非法: 非法文件路径"},
      {records + "/live/a.flv", "r.jsonl", "视频文件不存在或路径非法: 非法文件路径"},
      {"missing.flv", "r.jsonl", "视频文件不存在或路径非法: stat " + records + "/missing.flv: no such file or directory"},
      // A video is looked for under the recording root only.
      {"only_here.flv", "r.jsonl",
       "视频文件不存在或路径非法: stat " + records + "/only_here.flv: no such file or directory"},
      {"dir.flv", "r.jsonl", "视频文件不存在或路径非法: 目标路径是目录"},
      {"live/a.txt", "r.jsonl", "仅支持烧录 .flv / .mp4 视频"},
      {"live/a.flv", "../outside.jsonl", "弹幕文件不存在或路径非法: 非法文件路径"},
      {"live/a.flv", "../records/in_records.jsonl", "弹幕文件不存在或路径非法: 非法文件路径"},
      {"live/a.flv", danmaku + "/r.jsonl", "弹幕文件不存在或路径非法: 非法文件路径"},
      // An archive is looked for under the danmaku root only.
      {"live/a.flv", "in_records.jsonl",
       "弹幕文件不存在或路径非法: stat " + danmaku + "/in_records.jsonl: no such file or directory"},
      {"live/a.flv", "r.txt", "弹幕文件必须为 .jsonl"},
      {"done.flv", "r.jsonl", "烧录产物已存在: done_danmaku.mp4，请先删除或改名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video + " | " + c.danmaku);
    auto r = f.svc->Start({c.video, c.danmaku, 0, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
  }
  EXPECT_TRUE(f.svc->List().empty());
  EXPECT_EQ(f.svc->ActiveCount(), 0);
  EXPECT_FALSE(f.svc->Get("nope"));
  EXPECT_EQ(f.svc->Get("nope").error().Text(), "烧录任务不存在");
}

TEST(BurnService, ConstructionAndMissingEngine) {
  TempDir t;
  auto svc = BurnService::NewBurnService(nullptr, (t.Path() / "r" / "records").string(),
                                         (t.Path() / "d" / "danmaku").string(), 0);
  ASSERT_TRUE(svc) << svc.error().Text();
  EXPECT_TRUE(fs::is_directory(t.Path() / "r" / "records"));
  EXPECT_TRUE(fs::is_directory(t.Path() / "d" / "danmaku"));
  EXPECT_FALSE((*svc)->Available());
  WriteText(t.Path() / "r" / "records" / "a.flv", "flv");
  WriteText(t.Path() / "d" / "danmaku" / "a.jsonl", "{}");
  auto r = (*svc)->Start({"a.flv", "a.jsonl", 0, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "当前环境未内置 ffmpeg，弹幕烧录仅支持 Windows 桌面端");
  EXPECT_EQ(r.error().Kind(), KindUnsupported);

  WriteText(t.Path() / "file", "x");
  struct Case {
    std::string records, danmaku, prefix;
  } bad[] = {
      {(t.Path() / "file" / "records").string(), (t.Path() / "dm").string(), "创建文件根目录失败: "},
      {(t.Path() / "rec").string(), (t.Path() / "file" / "dm").string(), "创建弹幕根目录失败: "},
  };
  for (const auto& c : bad) {
    auto s = BurnService::NewBurnService(nullptr, c.records, c.danmaku, 0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text().rfind(c.prefix, 0), 0u) << s.error().Text();
  }
}

// A stand-in ffmpeg that notes its start, waits for a release file, then writes the output
// (the argument before the final "-y").
std::shared_ptr<const plugin::ffmpeg::Engine> WaitingEngine(const fs::path& dir) {
  fs::create_directories(dir / "plugin");
  testsupport::WriteScript(dir / "plugin", "ffmpeg",
                           "for a in \"$@\"; do out=\"$prev\"; prev=\"$a\"; done\n"
                           "echo \"$out\" >> '" + (dir / "started").string() + "'\n"
                           "while [ ! -e '" + (dir / "release").string() + "' ]; do sleep 0.02; done\n"
                           "printf burnt > \"$out\"\n");
  // No search path: no ffprobe, so the job's length stays unknown.
  auto e = plugin::ffmpeg::Engine::New((dir / "plugin").string(), "");
  EXPECT_TRUE(e) << e.error().Text();
  return e ? *e : nullptr;
}

TEST(BurnService, LimitAndOneJobPerVideo) {
  TempDir scripts;
  Fixture f(WaitingEngine(scripts.Path()), 1);
  ASSERT_TRUE(f.svc);
  for (auto name : {"live/a.MP4", "live/A.mp4", "b.flv"}) WriteText(f.records / name, "video");
  WriteText(f.danmaku / "room.JSONL", ArchiveLine("chat", "u", "hi", kBase + 5) + ArchiveLine("chat", "u", "yo", kBase + 6));

  auto first = f.svc->Start({" live\\a.MP4 ", "./room.JSONL", 0, {.FontSize = -3}});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Video, "live/a.MP4");
  EXPECT_EQ(first->Danmaku, "room.JSONL");
  EXPECT_EQ(first->Output, "live/a_danmaku.mp4");
  EXPECT_EQ(first->Status, "running");
  EXPECT_EQ(first->FontSize, 36);
  EXPECT_EQ(first->BaseTS, 0);
  ASSERT_TRUE(WaitForFile(scripts.Path() / "started"));

  // While ffmpeg runs, the script sits in the job's own scratch directory.
  auto scratch = ScratchDirs(f.tmp);
  ASSERT_EQ(scratch.size(), 1u);
  std::string script = fakes::ReadFileBytes(f.tmp / scratch[0] / "danmaku.ass");
  EXPECT_NE(script.find("Style: Roll,Microsoft YaHei,36,"), std::string::npos);
  EXPECT_EQ((fs::status(f.tmp / scratch[0] / "danmaku.ass").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto mid = f.svc->Get(first->ID);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->BaseTS, kBase + 5);  // the builder's choice replaces the requested 0
  EXPECT_EQ(mid->Count, 2);

  struct Case {
    std::string video, want;
  } refused[] = {
      {"live/A.mp4", "该视频已有进行中的烧录任务: " + first->ID},
      {"b.flv", "弹幕烧录并发数已达上限（当前上限 1），请稍后再试"},
      // Refusing for the limit left the running video's key in place.
      {"./live//a.MP4", "该视频已有进行中的烧录任务: " + first->ID},
  };
  for (const auto& c : refused) {
    auto r = f.svc->Start({c.video, "room.JSONL", 0, {}});
    ASSERT_FALSE(r) << c.video;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
  }
  EXPECT_EQ(f.svc->ActiveCount(), 1);
  EXPECT_EQ(f.svc->List().size(), 1u);

  WriteText(scripts.Path() / "release", "");
  BurnJob done = WaitDone(*f.svc, first->ID);
  EXPECT_EQ(done.Status, "success") << done.Error;
  EXPECT_EQ(done.Progress, 100);  // no ffprobe: nothing until success
  EXPECT_EQ(done.DurationMs, 0);
  EXPECT_EQ(done.OutputSize, 5);
  WaitIdle(*f.svc);
  EXPECT_TRUE(ScratchDirs(f.tmp).empty());

  // Slot and key are free; the result now blocks a second burn of the same video.
  auto again = f.svc->Start({"live/a.MP4", "room.JSONL", 0, {}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "烧录产物已存在: a_danmaku.mp4，请先删除或改名");
  f.svc->SetMaxConcurrent(0);
  EXPECT_EQ(f.svc->MaxConcurrent(), 0);
  auto second = f.svc->Start({"b.flv", "room.JSONL", 0, {}});
  ASSERT_TRUE(second) << second.error().Text();
  auto third = f.svc->Start({"live/A.mp4", "room.JSONL", 0, {}});
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(WaitDone(*f.svc, second->ID).Status, "success");
  EXPECT_EQ(WaitDone(*f.svc, third->ID).Status, "success");
  auto list = f.svc->List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.back().ID, first->ID);  // newest first
}

}  // namespace
}  // namespace skyvane::service
