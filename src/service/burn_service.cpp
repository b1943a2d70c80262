#include "service/burn_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "danmaku/ass.hpp"
#include "service/burn_files.hpp"
#include "service/convert_job.hpp"
#include "service/ffmpeg_interrupt.hpp"
#include "service/invalid_input.hpp"
#include "service/media_path.hpp"

namespace skyvane::service {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultFontSize = 36;

std::string normalised(std::string_view p) {
  std::string s = Trimmed(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

Result<std::unique_ptr<BurnService>> BurnService::NewBurnService(std::shared_ptr<const plugin::ffmpeg::Engine> engine,
                                                                 std::string_view recordDir,
                                                                 std::string_view danmakuDir,
                                                                 std::int64_t maxConcurrent) {
  std::string records = Trimmed(recordDir);
  if (records.empty()) records = "records";
  std::string danmaku = Trimmed(danmakuDir);
  if (danmaku.empty()) danmaku = "danmaku";
  if (auto r = MkdirAll(records); !r) return Fail(Error::WrapPrefix("创建文件根目录失败: ", r.error()));
  if (auto r = MkdirAll(danmaku); !r) return Fail(Error::WrapPrefix("创建弹幕根目录失败: ", r.error()));
  return std::unique_ptr<BurnService>(
      new BurnService(std::move(engine), std::move(records), std::move(danmaku), maxConcurrent));
}

BurnService::BurnService(std::shared_ptr<const plugin::ffmpeg::Engine> engine, std::string recordRoot,
                         std::string danmakuRoot, std::int64_t maxConcurrent)
    : engine_(std::move(engine)),
      recordRoot_(std::move(recordRoot)),
      danmakuRoot_(std::move(danmakuRoot)),
      fontsDir_(defaultBurnFontsDir()),
      slots_(maxConcurrent) {
  std::tie(life_, stop_) = WithCancel(Context::Background());
}

void BurnService::Close() {
  stop_();
  std::unique_lock lk(tasksMu_);
  tasksDone_.wait(lk, [this] { return tasks_ == 0; });
}

BurnService::~BurnService() { Close(); }

void BurnService::SetTempDir(std::string dir) {
  std::lock_guard lk(mu_);
  tempDir_ = std::move(dir);
}

Result<BurnJob> BurnService::Start(const BurnRequest& req) {
  if (!engine_) return Fail(Error::Kinded(KindUnsupported, "当前环境未内置 ffmpeg，弹幕烧录仅支持 Windows 桌面端"));
  std::string videoRel = normalised(req.Video);
  std::string danmakuRel = normalised(req.Danmaku);
  if (videoRel.empty() || danmakuRel.empty()) return Fail(InvalidInput("视频与弹幕文件路径均不能为空"));

  auto video = resolveMedia(recordRoot_, videoRel);
  if (!video) return Fail(InvalidInput("视频文件不存在或路径非法: " + video.error().Text()));
  std::string videoExt = ToLowerASCII(fileExt(video->abs));
  if (videoExt != ".flv" && videoExt != ".mp4") return Fail(InvalidInput("仅支持烧录 .flv / .mp4 视频"));

  auto danmaku = resolveMedia(danmakuRoot_, danmakuRel);
  if (!danmaku) return Fail(InvalidInput("弹幕文件不存在或路径非法: " + danmaku.error().Text()));
  if (!EqualFoldASCII(fileExt(danmaku->abs), ".jsonl")) return Fail(InvalidInput("弹幕文件必须为 .jsonl"));

  // ffmpeg and the script builder get the real paths found beneath the roots: the client's
  // path, and any link in it, is not followed again.
  std::string output = burnOutputPath(video->named);
  if (pathExists(output)) {
    return Fail(InvalidInput("烧录产物已存在: " + fs::path(output).filename().string() + "，请先删除或改名"));
  }

  videoRel = CleanPath(videoRel);
  danmakuRel = CleanPath(danmakuRel);
  // Two spellings of one video share a key, so they cannot burn at the same time.
  std::string key = ToLowerASCII(videoRel);
  runPlan plan{video->real, danmaku->real, output, "", req.Options};
  {
    std::lock_guard lk(mu_);
    if (auto it = active_.find(key); it != active_.end()) {
      return Fail(InvalidInput(fmt::format("该视频已有进行中的烧录任务: {}", it->second)));
    }
    if (!slots_.TryAcquire()) {
      return Fail(InvalidInput(fmt::format("弹幕烧录并发数已达上限（当前上限 {}），请稍后再试", slots_.Limit())));
    }
    active_[key] = "";
    plan.tempParent = tempDir_;
  }
  auto giveBack = [&] {
    {
      std::lock_guard lk(mu_);
      active_.erase(key);
    }
    slots_.Release();
  };
  auto id = NewShortID();
  if (!id) {
    giveBack();
    return Fail(InvalidInput(id.error().Text()));
  }

  auto e = std::make_shared<jobEntry>();
  e->job.ID = *id;
  e->job.Video = videoRel;
  e->job.Danmaku = danmakuRel;
  e->job.Output = burnOutputPath(videoRel);
  e->job.Status = kJobRunning;
  e->job.BaseTS = req.BaseTS;
  e->job.FontSize = req.Options.FontSize > 0 ? req.Options.FontSize : kDefaultFontSize;
  e->job.SourceSize = sizeOrZero(video->real);
  e->job.StartTime = std::chrono::system_clock::now();
  plan.options.FontSize = e->job.FontSize;
  BurnJob answer = e->job;
  {
    std::lock_guard lk(mu_);
    jobs_[*id] = e;
    active_[key] = *id;
  }

  {
    std::lock_guard lk(tasksMu_);
    ++tasks_;
  }
  auto task = [this, e, key, plan] {
    run(e, plan);
    announce(*e);
    {
      std::lock_guard lk(mu_);
      active_.erase(key);
    }
    slots_.Release();
    // Last touch of `this`: the destructor may proceed once the lock is released.
    std::lock_guard lk(tasksMu_);
    --tasks_;
    tasksDone_.notify_all();
  };
  try {
    std::thread(task).detach();
  } catch (const std::system_error& ex) {
    finish(*e, kJobFailed, ex.what(), 0);
    giveBack();
    {
      std::lock_guard lk(tasksMu_);
      --tasks_;
    }
    tasksDone_.notify_all();  // Close() may be waiting
    return Fail(InvalidInput(fmt::format("无法启动烧录任务: {}", ex.what())));
  }
  return answer;
}

void BurnService::run(const std::shared_ptr<jobEntry>& e, const runPlan& plan) {
  const Context& ctx = life_;
  plugin::ffmpeg::MediaTimes times = engine_->ProbeTimes(ctx, plan.video);
  std::int64_t baseTS = 0;
  {
    std::lock_guard lk(e->mu);
    e->job.DurationMs = times.duration.count() / 1'000'000;
    baseTS = e->job.BaseTS;
  }

  // The script exists only while ffmpeg needs it; the directory goes whatever the outcome.
  auto tmp = BurnTempDir::Make(plan.tempParent);
  if (!tmp) return finish(*e, kJobFailed, "创建临时目录失败: " + tmp.error().Text(), 0);

  danmaku::ASSOptions opt;
  opt.BaseTS = baseTS;
  opt.VideoDuration = times.duration;
  opt.FontSize = plan.options.FontSize;
  opt.Types = plan.options.Types;
  opt.OffsetSec = plan.options.OffsetSec;
  auto script = danmaku::BuildASS(plan.danmaku, opt);
  if (!script) return finish(*e, kJobFailed, script.error().Text(), 0);

  std::string assPath = (fs::path(tmp->Path()) / "danmaku.ass").string();
  if (auto w = writeFile0644(assPath, script->Text); !w) {
    return finish(*e, kJobFailed, "写入 ASS 字幕失败: " + w.error().Text(), 0);
  }
  {
    std::lock_guard lk(e->mu);
    e->job.BaseTS = script->BaseTS;
    e->job.Count = script->Count;
  }

  plugin::ffmpeg::ProgressFunc progress = [e](double percent, std::chrono::nanoseconds) {
    std::lock_guard lk(e->mu);
    e->job.Progress = percent;
  };
  auto burnt = engine_->BurnASS(ctx, plan.video, assPath, plan.output, fontsDir_, times.start, times.duration,
                                progress);
  if (!burnt) {
    std::error_code ec;
    fs::remove(plan.output, ec);
    return finish(*e, kJobFailed, InterruptedJobError(ctx, burnt.error(), "弹幕烧录").value_or(burnt.error().Text()), 0);
  }
  finish(*e, kJobSuccess, "", sizeOrZero(plan.output));
}

void BurnService::finish(jobEntry& e, std::string_view status, std::string error, std::int64_t outputSize) {
  std::lock_guard lk(e.mu);
  e.job.Status = status;
  e.job.Error = std::move(error);
  e.job.OutputSize = outputSize;
  if (status == kJobSuccess && e.job.Progress < 100) e.job.Progress = 100;
  e.job.EndTime = std::chrono::system_clock::now();
}

void BurnService::announce(const jobEntry& e) const {
  model::NotifySink* sink = notify_.load();
  if (sink == nullptr) return;
  model::NotifyEvent ev;
  {
    std::lock_guard lk(e.mu);
    const bool ok = e.job.Status == kJobSuccess;
    ev.Event = std::string(ok ? model::kEventBurnDone : model::kEventBurnError);
    ev.File = ok ? e.job.Output : e.job.Video;
    ev.Error = e.job.Error;
  }
  sink->Notify(std::move(ev));
}

std::shared_ptr<BurnService::jobEntry> BurnService::find(std::string_view id) const {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

Result<BurnJob> BurnService::Get(std::string_view id) const {
  auto e = find(TrimSpace(id));
  if (!e) return Fail(InvalidInput("烧录任务不存在"));
  std::lock_guard lk(e->mu);
  return e->job;
}

std::vector<BurnJob> BurnService::List() const {
  std::vector<std::shared_ptr<jobEntry>> entries;
  {
    std::lock_guard lk(mu_);
    entries.reserve(jobs_.size());
    for (const auto& [id, e] : jobs_) entries.push_back(e);
  }
  std::vector<BurnJob> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::lock_guard lk(e->mu);
    out.push_back(e->job);
  }
  std::sort(out.begin(), out.end(), [](const BurnJob& a, const BurnJob& b) { return a.StartTime > b.StartTime; });
  return out;
}

}  // namespace skyvane::service
