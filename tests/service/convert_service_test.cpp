// Conversion jobs at the service level: a scripted engine for limits, keys, paths, fallback
// and deletion; the real ffmpeg for the fallback on an FLV that stream copy cannot take.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "service/convert_service.hpp"
#include "service/watch_service.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"

namespace skyvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testsupport::Gate;
using testsupport::MakeFLV;
using testsupport::TempDir;
using testsupport::WriteText;

// Shared by the scripted fallback test and the one with the real ffmpeg, so both insist on the
// same wording.
constexpr std::string_view kFallbackWarning =
    "极速转封装失败，已自动改用 ffmpeg 重新编码（H.264 + AAC）完成，耗时更长属正常";

// An engine whose conversions are scripted per test; every call's mode is recorded.
class FakeEngine : public ConvertEngine {
 public:
  using Fn = std::function<Result<void>(const std::string& in, const std::string& out, std::string_view mode,
                                        const ProgressFunc& cb)>;
  // The default conversion reports once and writes nine bytes, the OutputSize that later tests
  // expect. Tests that replace it usually copy it first and call that copy from their own version.
  Fn convert = [](const std::string&, const std::string& out, std::string_view, const ProgressFunc& cb) {
    if (cb) cb(50, 1s);
    WriteText(out, "mp4 bytes");
    return Result<void>{};
  };
  // Start offset, then duration. Both enter the job's progress: a position of 1 s gives (1 - 0.5)
  // / 2.5, that is 20 percent.
  MediaTimes times{500ms, 2500ms};

  // The mode is recorded before the script runs, so failing calls are counted as well. The script
  // itself is read without the lock and therefore has to be in place before a job starts.
  Result<void> FLVToMP4(const Context&, const std::string& in, const std::string& out, std::string_view mode,
                        nanoseconds, nanoseconds, const ProgressFunc& cb) const override {
    {
      // The lock covers only the list. Held across convert, it would block Modes() and other
      // conversions for as long as a test keeps one waiting at a gate.
      std::lock_guard lk(mu_);
      modes_.emplace_back(mode);
    }
    return convert(in, out, mode, cb);
  }
  MediaTimes ProbeTimes(const Context&, const std::string&) const override { return times; }
  std::vector<std::string> Modes() const {
    std::lock_guard lk(mu_);
    return modes_;
  }

 private:
  // Mutable because the engine interface is const while calls still have to be recorded, possibly
  // from several job threads.
  mutable std::mutex mu_;
  mutable std::vector<std::string> modes_;
};

// The ability to re-encode is a separate interface, so tests can cover three situations: an engine
// without it, one that has it and agrees, and one that has it but declines.
class FakeReencodingEngine : public FakeEngine, public ReencodeCapable {
 public:
  bool supports = true;
  bool SupportsReencode() const override { return supports; }
};

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
// and null returned. Callers must check the pointer before using it.
std::unique_ptr<ConvertService> NewService(std::shared_ptr<const ConvertEngine> e, const fs::path& root,
                                           std::int64_t limit = 3) {
  auto s = ConvertService::NewConvertService(std::move(e), root.string(), limit);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::move(*s) : nullptr;
}

// Polls until the job leaves "running" (bounded, so a stuck job fails the test).
ConvertJob WaitDone(const ConvertService& svc, const std::string& id) {
  auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto j = svc.Get(id);
    EXPECT_TRUE(j);
    // On timeout the job is returned while still "running", and for an unknown id an empty job
    // comes back. Either way the caller's check of the status fails and the test does not hang.
    if (!j || j->Status != kJobRunning || std::chrono::steady_clock::now() > until) return j ? *j : ConvertJob{};
    std::this_thread::sleep_for(20ms);
  }
}

// Waits until the service has no job in flight.
void WaitIdle(const ConvertService& svc) {
  // A finished status does not yet mean that the slot is free, so a test that looks at
  // ActiveCount() waits for it separately. A timeout is silent here and shows up in the caller's
  // own check.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (svc.ActiveCount() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
}

TEST(ConvertService, LimitAndOneJobPerFile) {
  TempDir t;
  fs::path root = t.Path() / "records";
  // On a case-sensitive file system these are three files, still one key: the same recording
  // reached under another spelling must not convert twice at once.
  for (auto name : {"live/a.FLV", "Live/A.flv", "live/a.flv", "b.flv"}) WriteText(root / name, "flv");
  // The first gate tells the test that the engine has been entered, the second keeps the job
  // there. Both are declared before the service, so they outlive the conversions that refer to
  // them.
  Gate started, release;
  auto engine = std::make_shared<FakeEngine>();
  // A copy, captured by value below. Calling engine->convert from inside its own replacement would
  // recurse without end.
  auto inner = engine->convert;
  engine->convert = [&, inner](const std::string& in, const std::string& out, std::string_view mode,
                               const ProgressFunc& cb) {
    started.Open();
    release.Wait();
    return inner(in, out, mode, cb);
  };
  auto svc = NewService(engine, root, 1);
  ASSERT_TRUE(svc);

  auto first = svc->Start("live/a.FLV", "copy", false);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Status, "running");
  // The source keeps the spelling the caller used, although the key that guards against duplicates
  // ignores case. The output only swaps the extension.
  EXPECT_EQ(first->Source, "live/a.FLV");
  EXPECT_EQ(first->Output, "live/a.mp4");
  ASSERT_TRUE(started.Wait());

  struct Case {
    std::string path, want;
  } refused[] = {
      {"Live/A.flv", "该文件已有进行中的转换任务: " + first->ID},
      {"./live//a.FLV", "该文件已有进行中的转换任务: " + first->ID},
      {"b.flv", "视频转换并发数已达上限（当前上限 1），请稍后再试"},
      // Refusing for the limit left the first file's key in place.
      {"live\\a.flv", "该文件已有进行中的转换任务: " + first->ID},
  };
  // The limit of 1 is already used up, yet other spellings of the first file get the "already
  // converting" message, so the key is checked before the limit. "./live//a.FLV" and "live\a.flv"
  // match because separators are cleaned up before case is folded.
  for (const auto& c : refused) {
    auto r = svc->Start(c.path, "copy", false);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
    // Only the limit is the limit: a file already converting is not "busy".
    EXPECT_EQ(Is(r.error(), ErrConvertLimitReached), c.path == "b.flv") << c.path;
  }
  auto busy = svc->StartRel("b.flv");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(Is(busy.error(), ErrConvertLimitReached));
  EXPECT_EQ(busy.error().Text(), "视频转换并发数已达上限（当前上限 1），请稍后再试");
  // The watch manager hears "busy" for the limit, and the service's own error otherwise.
  auto watched = StartWatchConversion(*svc, "b.flv");
  ASSERT_FALSE(watched);
  // The comparison is with the watch manager's own error value, so the service's limit error must
  // have been translated and not just passed on.
  EXPECT_TRUE(watched.error() == watch::ErrConvertBusy);
  auto same_file = StartWatchConversion(*svc, "live/a.flv");
  ASSERT_FALSE(same_file);
  EXPECT_FALSE(Is(same_file.error(), watch::ErrConvertBusy));
  EXPECT_EQ(same_file.error().Text(), "该文件已有进行中的转换任务: " + first->ID);
  // None of the refused starts left a slot taken or a job in the list.
  EXPECT_EQ(svc->ActiveCount(), 1);
  EXPECT_EQ(svc->List().size(), 1u);

  release.Open();
  EXPECT_EQ(WaitDone(*svc, first->ID).Status, "success");
  // The status can change before slot and key are released, so checking the count right after
  // WaitDone would be a race.
  WaitIdle(*svc);
  EXPECT_EQ(svc->ActiveCount(), 0);
  // Slot and key are free again; raising the limit lets two run together.
  svc->SetMaxConcurrent(0);
  // Zero is kept as given and does not mean that nothing may run: the next start succeeds under
  // it.
  EXPECT_EQ(svc->MaxConcurrent(), 0);
  auto second = svc->Start("b.flv", "copy", false);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(WaitDone(*svc, second->ID).Status, "success");
}

TEST(ConvertService, RefusedPaths) {
  TempDir t;
  fs::path root = t.Path() / "records";
  WriteText(root / "a.txt", "x");
  WriteText(root / "has.flv", "x");
  WriteText(root / "has.mp4", "x");
  // This file really exists, so the refusals that mention it come from the path check and not from
  // a missing file.
  WriteText(t.Path() / "outside.flv", "x");
  // The name has the right extension, so only a check of the file type can refuse it.
  fs::create_directories(root / "dir.flv");
  auto svc = NewService(std::make_shared<FakeEngine>(), root);
  ASSERT_TRUE(svc);
  const std::string bad = "源文件不存在或路径非法: ";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"", bad + "非法文件路径"},
      {"   ", bad + "非法文件路径"},
      {"../outside.flv", bad + "非法文件路径"},
      {"sub/../../outside.flv", bad + "非法文件路径"},
      {"..\\outside.flv", bad + "非法文件路径"},
      {(t.Path() / "outside.flv").string(), bad + "非法文件路径"},
      {"missing.flv", bad + "stat " + (root / "missing.flv").string() + ": no such file or directory"},
      {"dir.flv", bad + "目标路径是目录"},
      {".", bad + "目标路径是目录"},
      {"a.txt", "仅支持转换 .flv 文件"},
      {"has.flv", "目标 MP4 文件已存在: has.mp4"},
  };
  // The table also fixes the order of checks. "." is reported as a directory and not as a wrong
  // extension, so the path is resolved first, then the extension tested, and the existing MP4
  // comes last.
  for (const auto& c : cases) {
    auto r = svc->Start(c.path, "copy", false);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.want) << c.path;
    EXPECT_EQ(r.error().Kind(), KindInvalidInput) << c.path;
    EXPECT_EQ(Is(r.error(), ErrMP4Exists), c.path == "has.flv") << c.path;
    auto rel = svc->StartRel(c.path);
    // For the watch manager an MP4 that is already there means the work is done. StartRel
    // therefore reports success with skipped set and an empty id, where Start returns an error.
    if (c.path == "has.flv") {
      ASSERT_TRUE(rel);
      EXPECT_TRUE(rel->skipped);
      EXPECT_EQ(rel->id, "");
    } else {
      ASSERT_FALSE(rel) << c.path;
      EXPECT_EQ(rel.error().Text(), c.want) << c.path;
    }
  }
  EXPECT_TRUE(svc->List().empty());

  // The root given here is a regular file, so it cannot be created as a directory and no service
  // comes back.
  auto blocked = ConvertService::NewConvertService(std::make_shared<FakeEngine>(), (root / "a.txt").string(), 3);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Text().starts_with("创建文件根目录失败: ")) << blocked.error().Text();
}

TEST(ConvertService, ModesAndFallback) {
  auto ok = [](const std::string& out) {
    WriteText(out, "mp4 bytes");
    return Result<void>{};
  };
  struct Case {
    // Only the exact word "reencode" asks for re-encoding. An empty mode and "Reencode" both mean
    // copy, and with it the right to fall back.
    std::string name, mode;
    bool capable;  // the engine offers re-encoding
    bool copyFails, reencodeFails;
    std::vector<std::string> wantCalls;
    // The mode expected at the end is the one that produced the file. It turns to "reencode" only
    // when the fallback succeeds; if both attempts fail, the job still says "copy".
    std::string wantStatus, wantMode, wantError, wantWarning;
  } cases[] = {
      {"copy works", "copy", true, false, false, {"copy"}, "success", "copy", "", ""},
      {"exactly reencode", "reencode", true, false, false, {"reencode"}, "success", "reencode", "", ""},
      {"other spellings copy", "Reencode", true, false, false, {"copy"}, "success", "copy", "", ""},
      {"fallback succeeds", "", true, true, false, {"copy", "reencode"}, "success", "reencode", "", std::string(kFallbackWarning)},
      {"fallback fails too", "copy", true, true, true, {"copy", "reencode"}, "failed", "copy",
       "极速转封装失败（copy boom）；自动重新编码也失败: reencode boom", ""},
      {"engine without re-encoding", "copy", false, true, false, {"copy"}, "failed", "copy", "copy boom", ""},
      {"re-encoding declined", "copy", true, true, false, {"copy"}, "failed", "copy", "copy boom", ""},
      {"requested re-encode fails: no second try", "reencode", true, false, true, {"reencode"}, "failed", "reencode",
       "reencode boom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    WriteText(t.Path() / "a.flv", "flv");
    std::shared_ptr<FakeEngine> engine;
    if (c.name == "engine without re-encoding") {
      engine = std::make_shared<FakeEngine>();
    } else {
      auto re = std::make_shared<FakeReencodingEngine>();
      // Has to be set before the job starts, since the service asks the engine when it decides
      // about the fallback.
      re->supports = c.name != "re-encoding declined";
      engine = re;
    }
    // Filled on the job's thread and read only after WaitDone has seen the job finish.
    std::vector<std::pair<std::string, bool>> outputBefore;  // mode, output present at the call
    engine->convert = [&](const std::string&, const std::string& out, std::string_view mode, const ProgressFunc& cb) {
      outputBefore.emplace_back(std::string(mode), fs::exists(out));
      // The percentage passed here is not what the job shows: 42 is ignored and the position of 1
      // s is turned into 20 percent.
      if (cb) cb(42, 1s);
      bool fails = mode == "copy" ? c.copyFails : c.reencodeFails;
      if (!fails) return ok(out);
      // A failing attempt leaves a partial file on purpose. The service has to remove it before
      // the second attempt, or outputBefore records true, and again after the last failure, or
      // a.mp4 remains.
      WriteText(out, "partial");
      return Result<void>(Fail(Error::New(std::string(mode) + " boom")));
    };
    auto svc = NewService(engine, t.Path());
    ASSERT_TRUE(svc);
    auto job = svc->Start("a.flv", c.mode, false);
    ASSERT_TRUE(job) << job.error().Text();
    auto done = WaitDone(*svc, job->ID);
    EXPECT_EQ(engine->Modes(), c.wantCalls);
    EXPECT_EQ(done.Status, c.wantStatus);
    EXPECT_EQ(done.Mode, c.wantMode);
    EXPECT_EQ(done.Error, c.wantError);
    EXPECT_EQ(done.Warning, c.wantWarning);
    EXPECT_EQ(done.DurationMs, 2500);
    ASSERT_TRUE(done.EndTime);
    // A failed job leaves no output; a retry starts from a clean slate.
    EXPECT_EQ(fs::exists(t.Path() / "a.mp4"), c.wantStatus == "success");
    for (const auto& [mode, present] : outputBefore) EXPECT_FALSE(present) << mode;
    if (c.wantStatus == "success") {
      // Success sets the full 100 by itself, since the last report had reached only 20.
      EXPECT_EQ(done.Progress, 100);
      EXPECT_EQ(done.OutputSize, 9);
    } else {
      // ffmpeg's clock 1 s, media from 0.5 s, 2.5 s long.
      EXPECT_DOUBLE_EQ(done.Progress, 20);
      EXPECT_EQ(done.OutputSize, 0);
    }
  }
}

TEST(ConvertService, DeleteSource) {
  TempDir t;
  WriteText(t.Path() / "keep.flv", "flv");
  WriteText(t.Path() / "drop.flv", "flv");
  WriteText(t.Path() / "stuck.flv", "flv");
  auto engine = std::make_shared<FakeEngine>();
  auto inner = engine->convert;
  engine->convert = [inner](const std::string& in, const std::string& out, std::string_view mode,
                            const ProgressFunc& cb) {
    // The swap happens during the conversion because Start needs a regular file. By the time the
    // service deletes the source, it meets a directory with a file in it.
    if (in.ends_with("stuck.flv")) {
      // Something put a non-empty directory where the source was: it cannot be removed.
      fs::remove(in);
      WriteText(fs::path(in) / "x", "x");
    }
    return inner(in, out, mode, cb);
  };
  auto svc = NewService(engine, t.Path());
  ASSERT_TRUE(svc);
  struct Case {
    std::string file;
    bool del, wantGone;
    std::string wantWarning;
  } cases[] = {
      {"keep.flv", false, false, ""},
      {"drop.flv", true, true, ""},
      {"stuck.flv", true, false,
       "MP4 已生成，但删除源 FLV 失败: remove " + (t.Path() / "stuck.flv").string() + ": directory not empty"},
  };
  for (const auto& c : cases) {
    auto job = svc->Start(c.file, "copy", c.del);
    ASSERT_TRUE(job) << job.error().Text();
    EXPECT_EQ(job->DeleteSource, c.del);
    EXPECT_EQ(job->SourceSize, 3);
    auto done = WaitDone(*svc, job->ID);
    // The MP4 is complete at this point, so a failed deletion only adds a warning and must not
    // turn the job into a failure.
    EXPECT_EQ(done.Status, "success") << c.file;
    EXPECT_EQ(done.Warning, c.wantWarning) << c.file;
    EXPECT_EQ(!fs::exists(t.Path() / c.file), c.wantGone) << c.file;
  }
}

TEST(ConvertService, DeleteSourceStaysInsideTheRoot) {
  TempDir t;
  fs::path root = t.Path() / "records";
  WriteText(root / "live" / "a.flv", "flv");
  WriteText(root / "in" / "b.flv", "flv");
  // A relative link target is resolved from the link's own directory, so alias leads to root/in
  // and stays within the root.
  fs::create_directory_symlink("in", root / "alias");
  WriteText(t.Path() / "elsewhere" / "a.flv", "keep");
  auto engine = std::make_shared<FakeEngine>();
  auto inner = engine->convert;
  engine->convert = [&, inner](const std::string& in, const std::string& out, std::string_view mode,
                               const ProgressFunc& cb) {
    // Converting first puts the MP4 into the real directory; only the deletion that follows meets
    // the swapped path.
    auto r = inner(in, out, mode, cb);
    // While the job ran, the source's directory became a link to another one holding a
    // file of the same name.
    if (in.ends_with("/live/a.flv")) {
      fs::rename(root / "live", root / "live.moved");
      fs::create_directory_symlink(t.Path() / "elsewhere", root / "live");
    }
    return r;
  };
  auto svc = NewService(engine, root);
  ASSERT_TRUE(svc);

  auto job = svc->Start("live/a.flv", "copy", true);
  ASSERT_TRUE(job) << job.error().Text();
  auto done = WaitDone(*svc, job->ID);
  EXPECT_EQ(done.Status, "success");
  EXPECT_EQ(done.Warning,
            "MP4 已生成，但删除源 FLV 失败: remove " + (root / "live" / "a.flv").string() + ": 非法文件路径");
  // The check made at the start is out of date by now. The path has to be resolved again just
  // before deleting, or this unrelated file with the same name would be lost.
  EXPECT_TRUE(fs::exists(t.Path() / "elsewhere" / "a.flv"));

  // A link that stays inside the root is followed: the file it leads to goes.
  job = svc->Start("alias/b.flv", "copy", true);
  ASSERT_TRUE(job) << job.error().Text();
  done = WaitDone(*svc, job->ID);
  EXPECT_EQ(done.Status, "success");
  EXPECT_EQ(done.Warning, "");
  EXPECT_FALSE(fs::exists(root / "in" / "b.flv"));
  // The output was written through the link as well, so it lies next to the real source.
  EXPECT_TRUE(fs::exists(root / "in" / "b.mp4"));
}

TEST(ConvertService, WatchManagerOperations) {
  TempDir t;
  WriteText(t.Path() / "seg/001.flv", "12345");
  WriteText(t.Path() / "seg/000.flv", "x");
  WriteText(t.Path() / "seg/000.mp4", "done");
  // Holding the engine here lets State() be read while the job is certain to be running.
  Gate release;
  auto engine = std::make_shared<FakeReencodingEngine>();
  auto inner = engine->convert;
  engine->convert = [&, inner](const std::string& in, const std::string& out, std::string_view mode,
                               const ProgressFunc& cb) {
    release.Wait();
    return inner(in, out, mode, cb);
  };
  auto svc = NewService(engine, t.Path());
  ASSERT_TRUE(svc);

  auto skipped = svc->StartRel("seg/000.flv");
  ASSERT_TRUE(skipped) << skipped.error().Text();
  EXPECT_TRUE(skipped->skipped);
  EXPECT_TRUE(svc->List().empty());

  // Spaces around the path are trimmed and the backslash becomes a slash, as the stored Source
  // below shows.
  auto started = svc->StartRel(" seg\\001.flv ");
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_FALSE(started->skipped);
  auto job = svc->Get(started->id);
  ASSERT_TRUE(job);
  // StartRel takes neither a mode nor a delete flag: such jobs start with stream copy and keep
  // their source, even though this engine could re-encode.
  EXPECT_EQ(job->Mode, "copy");
  EXPECT_FALSE(job->DeleteSource);
  EXPECT_EQ(job->Source, "seg/001.flv");
  auto running = svc->State(" " + started->id + " ");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->Status, "running");
  EXPECT_EQ(running->Output, "seg/001.mp4");
  // Well formed but unknown: State() answers with nothing for an id it does not hold.
  EXPECT_FALSE(svc->State("000000000000"));

  release.Open();
  WaitDone(*svc, started->id);
  auto done = svc->State(started->id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Status, "success");
  EXPECT_EQ(done->OutputSize, 9);
  EXPECT_EQ(done->Error, "");
  EXPECT_TRUE(fs::exists(t.Path() / "seg/001.flv"));

  // StatRel gives a size for regular files inside the root only. A missing file, a directory and a
  // path leading out of the root all give no value.
  EXPECT_EQ(svc->StatRel("seg/001.flv"), 5);
  EXPECT_EQ(svc->StatRel("seg/001.mp4"), 9);
  EXPECT_FALSE(svc->StatRel("seg/missing.flv"));
  EXPECT_FALSE(svc->StatRel("seg"));
  EXPECT_FALSE(svc->StatRel("../x.flv"));
}

TEST(ConvertService, ListAndGet) {
  TempDir t;
  for (auto f : {"1.flv", "2.flv", "3.flv"}) WriteText(t.Path() / f, "x");
  auto svc = NewService(std::make_shared<FakeEngine>(), t.Path());
  ASSERT_TRUE(svc);
  std::vector<std::string> ids;
  for (auto f : {"1.flv", "2.flv", "3.flv"}) {
    auto j = svc->Start(f, "copy", false);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->ID.size(), 12u);
    EXPECT_EQ(j->ID.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.push_back(j->ID);
    WaitDone(*svc, j->ID);
    // The list is ordered by start time, newest first. Two jobs with the same time would leave
    // their order open and make the checks below unreliable.
    std::this_thread::sleep_for(2ms);  // distinct start times
  }
  auto list = svc->List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, ids[2]);
  EXPECT_EQ(list[2].ID, ids[0]);
  auto missing = svc->Get("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "转换任务不存在");
  EXPECT_EQ(missing.error().Kind(), KindInvalidInput);
}

// The real engine: copy fails on FLV1/ADPCM and the job re-encodes on its own; a file that
// is no video fails both ways and leaves nothing behind.
TEST(ConvertServiceFFmpeg, FallbackAndFailureWithRealFFmpeg) {
  // With no plugin directory given, the programs are looked up in the path list passed here, not
  // in the environment of the test run.
  auto engine = plugin::ffmpeg::Engine::New("", "/usr/local/bin:/usr/bin:/bin");
  ASSERT_TRUE(engine) << engine.error().Text();
  TempDir t;
  MakeFLV(t.Path() / "old.flv", {.seconds = 2, .vcodec = "flv1", .acodec = "adpcm_swf"});
  WriteText(t.Path() / "garbage.flv", "not a video at all");
  auto svc = NewService(NewFFmpegConvertEngine(*engine), t.Path());
  ASSERT_TRUE(svc);

  auto job = svc->Start("old.flv", "copy", false);
  ASSERT_TRUE(job) << job.error().Text();
  auto done = WaitDone(*svc, job->ID);
  EXPECT_EQ(done.Status, "success") << done.Error;
  EXPECT_EQ(done.Mode, "reencode");
  EXPECT_EQ(done.Warning, kFallbackWarning);
  // A range, because the length probed from a real two second clip need not be exactly 2000 ms.
  EXPECT_GE(done.DurationMs, 1500);
  EXPECT_LE(done.DurationMs, 3000);
  EXPECT_GT(done.OutputSize, 0);
  EXPECT_EQ(static_cast<std::uintmax_t>(done.OutputSize), fs::file_size(t.Path() / "old.mp4"));

  auto bad = svc->Start("garbage.flv", "copy", false);
  ASSERT_TRUE(bad);
  auto failed = WaitDone(*svc, bad->ID);
  EXPECT_EQ(failed.Status, "failed");
  // Both causes appear in one message, copy first and then re-encoding. Only the fixed parts are
  // compared, since ffmpeg's own output follows each of them.
  EXPECT_TRUE(failed.Error.starts_with("极速转封装失败（ffmpeg 转换失败: exit status 1; ffmpeg 输出: ")) << failed.Error;
  EXPECT_NE(failed.Error.find("）；自动重新编码也失败: ffmpeg 转换失败: exit status 1; ffmpeg 输出: "),
            std::string::npos)
      << failed.Error;
  EXPECT_FALSE(fs::exists(t.Path() / "garbage.mp4"));
}

// Runs `after` each time the engine reports progress (once the job has taken it in).
class ProgressSpy : public ConvertEngine {
 public:
  explicit ProgressSpy(std::shared_ptr<const ConvertEngine> inner) : inner_(std::move(inner)) {}
  std::function<void()> after;
  Result<void> FLVToMP4(const Context& ctx, const std::string& in, const std::string& out, std::string_view mode,
                        nanoseconds start, nanoseconds total, const ProgressFunc& cb) const override {
    // The job's callback runs first, so whatever the hook reads already includes this report. The
    // wrapper does not offer ReencodeCapable, so a job run through it gets no second attempt.
    return inner_->FLVToMP4(ctx, in, out, mode, start, total, [&](double p, nanoseconds e) {
      cb(p, e);
      after();
    });
  }
  MediaTimes ProbeTimes(const Context& ctx, const std::string& p) const override { return inner_->ProbeTimes(ctx, p); }

 private:
  std::shared_ptr<const ConvertEngine> inner_;
};

TEST(ConvertServiceFFmpeg, WithoutFFprobeProgressStaysZeroUntilSuccess) {
  TempDir plugin, t;
  // Only ffmpeg is linked and the search path is empty, so ffprobe cannot be found even on a
  // machine that has it installed.
  fs::create_symlink("/usr/bin/ffmpeg", plugin.Path() / "ffmpeg");
  auto engine = plugin::ffmpeg::Engine::New(plugin.Path().string(), "");
  ASSERT_TRUE(engine) << engine.error().Text();
  ASSERT_EQ((*engine)->FFprobePath(), "");
  MakeFLV(t.Path() / "a.flv", {.seconds = 2});
  auto spy = std::make_shared<ProgressSpy>(NewFFmpegConvertEngine(*engine));
  auto svc = NewService(spy, t.Path());
  ASSERT_TRUE(svc);
  std::vector<double> seen;  // the job's progress after each statistics line
  // The hook calls List() from inside the engine's progress report. The service must therefore not
  // hold the lock that List() needs while a conversion runs, or this would deadlock.
  spy->after = [&] { seen.push_back(svc->List().at(0).Progress); };
  auto job = svc->Start("a.flv", "copy", false);
  ASSERT_TRUE(job);
  auto done = WaitDone(*svc, job->ID);
  EXPECT_EQ(done.Status, "success") << done.Error;
  // Without ffprobe the length is unknown and stays 0, so no percentage can be worked out. The
  // reports still arrive, which the check on seen proves, but each leaves the progress at 0.
  EXPECT_EQ(done.DurationMs, 0);
  EXPECT_EQ(done.Progress, 100);
  EXPECT_FALSE(seen.empty());
  for (double p : seen) EXPECT_EQ(p, 0);
}

TEST(ConvertServiceFFmpeg, DestroyingTheServiceStopsRunningJobs) {
  auto engine = plugin::ffmpeg::Engine::New("", "/usr/local/bin:/usr/bin:/bin");
  ASSERT_TRUE(engine) << engine.error().Text();
  TempDir t;
  // ffprobe and ffmpeg both wait forever on a pipe that nobody writes.
  ASSERT_EQ(::mkfifo((t.Path() / "live.flv").c_str(), 0600), 0);
  auto svc = NewService(NewFFmpegConvertEngine(*engine), t.Path());
  ASSERT_TRUE(svc);
  auto job = svc->Start("live.flv", "copy", false);
  ASSERT_TRUE(job) << job.error().Text();
  // Destruction runs on another thread so that the test can put a time limit on it. The service
  // must stop its child processes, not wait for them to finish.
  auto gone = std::async(std::launch::async, [&] { svc.reset(); });
  ASSERT_EQ(gone.wait_for(30s), std::future_status::ready) << "running job kept the service alive";
}

}  // namespace
}  // namespace skyvane::service
