#include "service/convert_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/beneath.hpp"
#include "core/errno_text.hpp"
#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "service/ffmpeg_interrupt.hpp"
#include "service/invalid_input.hpp"
#include "service/media_path.hpp"

namespace skyvane::service {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;

namespace {

constexpr std::string_view kFallbackWarning =
    "极速转封装失败，已自动改用 ffmpeg 重新编码（H.264 + AAC）完成，耗时更长属正常";

void removeQuietly(const std::string& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string joinWarnings(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& n : notes) {
    if (!out.empty()) out += "；";
    out += n;
  }
  return out;
}

}  // namespace

const Error ErrConvertLimitReached = Error::New("视频转换并发数已达上限");
const Error ErrMP4Exists = Error::New("目标 MP4 文件已存在");

Result<std::unique_ptr<ConvertService>> ConvertService::NewConvertService(std::shared_ptr<const ConvertEngine> engine,
                                                                          std::string_view recordDir,
                                                                          std::int64_t maxConcurrent) {
  std::string root = Trimmed(recordDir);
  if (root.empty()) root = "records";
  if (auto r = MkdirAll(root); !r) return Fail(Error::WrapPrefix("创建文件根目录失败: ", r.error()));
  return std::unique_ptr<ConvertService>(new ConvertService(std::move(engine), std::move(root), maxConcurrent));
}

ConvertService::ConvertService(std::shared_ptr<const ConvertEngine> engine, std::string root,
                               std::int64_t maxConcurrent)
    : engine_(std::move(engine)), root_(std::move(root)), slots_(maxConcurrent) {
  std::tie(life_, stop_) = WithCancel(Context::Background());
}

void ConvertService::Close() {
  stop_();
  std::unique_lock lk(tasksMu_);
  tasksDone_.wait(lk, [this] { return tasks_ == 0; });
}

ConvertService::~ConvertService() { Close(); }

Result<ConvertService::prepared> ConvertService::prepare(std::string_view relPath) const {
  std::string rel = Trimmed(relPath);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  auto media = resolveMedia(root_, rel);
  if (!media) return Fail(InvalidInput("源文件不存在或路径非法: " + media.error().Text()));
  if (!EqualFoldASCII(fileExt(media->abs), ".flv")) return Fail(InvalidInput("仅支持转换 .flv 文件"));
  std::string out = outputMP4Path(media->named);
  return prepared{CleanPath(rel), std::move(media->abs), std::move(media->real), std::move(out)};
}

Result<ConvertJob> ConvertService::Start(std::string_view relPath, std::string_view mode, bool deleteSource) {
  auto p = prepare(relPath);
  if (!p) return Fail(p.error());
  if (pathExists(p->outAbs)) {
    return Fail(Error::Kinded(KindInvalidInput,
                              fmt::format("{}: {}", ErrMP4Exists.Text(), fs::path(p->outAbs).filename().string()),
                              ErrMP4Exists));
  }
  return submit(*p, mode == "reencode" ? "reencode" : "copy", deleteSource);
}

Result<ConvertService::StartRelResult> ConvertService::StartRel(std::string_view relPath) {
  auto p = prepare(relPath);
  if (!p) return Fail(p.error());
  if (pathExists(p->outAbs)) return StartRelResult{"", true};
  auto job = Start(p->rel, "copy", false);
  if (job) return StartRelResult{job->ID, false};
  // The MP4 may have appeared since the check above.
  if (Is(job.error(), ErrMP4Exists)) return StartRelResult{"", true};
  return Fail(job.error());
}

Result<ConvertJob> ConvertService::submit(const prepared& p, std::string mode, bool deleteSource) {
  // Two spellings of one file share a key, so they cannot convert at the same time.
  std::string key = ToLowerASCII(p.rel);
  {
    std::lock_guard lk(mu_);
    if (auto it = active_.find(key); it != active_.end()) {
      return Fail(InvalidInput(fmt::format("该文件已有进行中的转换任务: {}", it->second)));
    }
    active_[key] = "";
  }
  auto unreserve = [&] {
    std::lock_guard lk(mu_);
    active_.erase(key);
  };
  if (!slots_.TryAcquire()) {
    unreserve();
    return Fail(Error::Kinded(
        KindInvalidInput,
        fmt::format("{}（当前上限 {}），请稍后再试", ErrConvertLimitReached.Text(), slots_.Limit()),
        ErrConvertLimitReached));
  }
  auto id = NewShortID();
  if (!id) {
    unreserve();
    slots_.Release();
    return Fail(InvalidInput(id.error().Text()));
  }

  auto e = std::make_shared<jobEntry>();
  e->job.ID = *id;
  e->job.Source = p.rel;
  e->job.Output = outputMP4Path(p.rel);
  e->job.Mode = std::move(mode);
  e->job.Status = kJobRunning;
  e->job.DeleteSource = deleteSource;
  e->job.SourceSize = sizeOrZero(p.src);
  e->job.StartTime = std::chrono::system_clock::now();
  ConvertJob answer = e->job;
  {
    std::lock_guard lk(mu_);
    jobs_[*id] = e;
    active_[key] = *id;
  }

  {
    std::lock_guard lk(tasksMu_);
    ++tasks_;
  }
  auto task = [this, e, key, p] {
    run(e, p);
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
    finish(*e, kJobFailed, ex.what(), 0, "");
    unreserve();
    slots_.Release();
    {
      std::lock_guard lk(tasksMu_);
      --tasks_;
    }
    tasksDone_.notify_all();  // Close() may be waiting
    return Fail(InvalidInput(fmt::format("无法启动转换任务: {}", ex.what())));
  }
  return answer;
}

void ConvertService::jobEntry::updateProgress() {
  if (!clock) return;
  if (!times) {
    job.Progress = 0;
    return;
  }
  nanoseconds elapsed = std::max(nanoseconds(0), *clock - times->start);
  job.Progress = plugin::ffmpeg::progressPercent(elapsed, times->duration);
}

void ConvertService::run(const std::shared_ptr<jobEntry>& e, const prepared& p) {
  const Context& ctx = life_;
  const std::string& src = p.src;
  const std::string& out = p.outAbs;
  std::string mode;
  bool deleteSource = false;
  {
    std::lock_guard lk(e->mu);
    mode = e->job.Mode;
    deleteSource = e->job.DeleteSource;
  }
  // The probe is a process start of its own: run it beside the first attempt instead of
  // before it, so that it does not delay the conversion.
  auto probe = [this, e, ctx, src] {
    MediaTimes t = engine_->ProbeTimes(ctx, src);
    std::lock_guard lk(e->mu);
    e->times = t;
    e->job.DurationMs = t.duration.count() / 1'000'000;
    e->updateProgress();
  };
  std::thread prober;
  try {
    prober = std::thread(probe);
  } catch (const std::system_error&) {
    probe();
  }
  // The engine measures from 0 with no total; the job maps that clock once the probe is in.
  ProgressFunc progress = [e](double, nanoseconds clock) {
    std::lock_guard lk(e->mu);
    e->clock = clock;
    e->updateProgress();
  };
  auto convert = [&](std::string_view m) { return engine_->FLVToMP4(ctx, src, out, m, nanoseconds(0), nanoseconds(0), progress); };

  std::vector<std::string> warnings;
  std::optional<Error> err;
  if (auto r = convert(mode); !r) err = r.error();
  if (prober.joinable()) prober.join();
  auto* reencoder = dynamic_cast<const ReencodeCapable*>(engine_.get());
  // A copy that was stopped (shutdown) or killed says nothing about the file: no re-encode.
  const bool interrupted = err && InterruptedJobError(ctx, *err, "转换");
  if (err && !interrupted && mode == "copy" && reencoder != nullptr && reencoder->SupportsReencode()) {
    removeQuietly(out);
    {
      std::lock_guard lk(e->mu);
      e->clock.reset();
      e->job.Progress = 0;
    }
    auto second = convert("reencode");
    if (!second) {
      err = Error::Wrap(fmt::format("极速转封装失败（{}）；自动重新编码也失败: {}", err->Text(), second.error().Text()),
                        second.error());
    } else {
      err.reset();
      std::lock_guard lk(e->mu);
      e->job.Mode = "reencode";
      warnings.emplace_back(kFallbackWarning);
    }
  }
  if (err) {
    removeQuietly(out);
    finish(*e, kJobFailed, InterruptedJobError(ctx, *err, "转换").value_or(err->Text()), 0, "");
    return;
  }

  std::int64_t size = sizeOrZero(out);
  if (deleteSource) {
    if (std::string why = removeSource(p.rel); !why.empty()) {
      warnings.push_back(fmt::format("MP4 已生成，但删除源 FLV 失败: remove {}: {}", p.abs, why));
    }
  }
  finish(*e, kJobSuccess, "", size, joinWarnings(warnings));
}

std::string ConvertService::removeSource(const std::string& rel) const {
  // Looked up again beneath the root and removed through its directory's descriptor: a
  // directory swapped for a link while ffmpeg ran cannot lead the removal out of the root.
  auto f = OpenBeneath(root_, rel, O_PATH);
  if (!f) return f.error().refused ? "非法文件路径" : ErrnoText(f.error().err);
  if (::unlinkat(f->dir.Get(), f->name.c_str(), 0) == 0) return {};
  int err = errno;
  // As remove(3) does: an empty directory in the file's place goes too.
  if (err == EISDIR) {
    if (::unlinkat(f->dir.Get(), f->name.c_str(), AT_REMOVEDIR) == 0) return {};
    err = errno;
  }
  return ErrnoText(err);
}

void ConvertService::finish(jobEntry& e, std::string_view status, std::string error, std::int64_t outputSize,
                            std::string warning) {
  std::lock_guard lk(e.mu);
  e.job.Status = status;
  e.job.Error = std::move(error);
  e.job.OutputSize = outputSize;
  if (!warning.empty()) e.job.Warning = std::move(warning);
  if (status == kJobSuccess && e.job.Progress < 100) e.job.Progress = 100;
  e.job.EndTime = std::chrono::system_clock::now();
}

void ConvertService::announce(const jobEntry& e) const {
  model::NotifySink* sink = notify_.load();
  if (sink == nullptr) return;
  model::NotifyEvent ev;
  {
    std::lock_guard lk(e.mu);
    const bool ok = e.job.Status == kJobSuccess;
    ev.Event = std::string(ok ? model::kEventConvertDone : model::kEventConvertError);
    ev.File = ok ? e.job.Output : e.job.Source;
    ev.Error = e.job.Error;
  }
  sink->Notify(std::move(ev));
}

std::shared_ptr<ConvertService::jobEntry> ConvertService::find(std::string_view id) const {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

std::optional<ConvertState> ConvertService::State(std::string_view id) const {
  auto e = find(TrimSpace(id));
  if (!e) return std::nullopt;
  std::lock_guard lk(e->mu);
  return ConvertState{e->job.Status, e->job.Output, e->job.OutputSize, e->job.Error};
}

std::optional<std::int64_t> ConvertService::StatRel(std::string_view relPath) const {
  auto abs = resolveMedia(root_, relPath);
  if (!abs) return std::nullopt;
  std::error_code ec;
  auto n = fs::file_size(abs->real, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

Result<ConvertJob> ConvertService::Get(std::string_view id) const {
  auto e = find(id);
  if (!e) return Fail(InvalidInput("转换任务不存在"));
  std::lock_guard lk(e->mu);
  return e->job;
}

std::vector<ConvertJob> ConvertService::List() const {
  std::vector<std::shared_ptr<jobEntry>> entries;
  {
    std::lock_guard lk(mu_);
    entries.reserve(jobs_.size());
    for (const auto& [id, e] : jobs_) entries.push_back(e);
  }
  std::vector<ConvertJob> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::lock_guard lk(e->mu);
    out.push_back(e->job);
  }
  std::sort(out.begin(), out.end(), [](const ConvertJob& a, const ConvertJob& b) { return a.StartTime > b.StartTime; });
  return out;
}

}  // namespace skyvane::service
