// FLV recordings under the recording root turned into MP4 files beside them, one background
// job per file, at most `max_concurrent` at once. A job tries a stream copy first and falls
// back to re-encoding on its own. Jobs live in memory and are listed newest first.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "model/notify_event.hpp"
#include "core/limiter.hpp"
#include "service/convert_engine.hpp"
#include "service/convert_job.hpp"

namespace skyvane::service {

// Causes of Start's invalid_input failures that callers act on; the messages users see name
// the file or the limit.
extern const Error ErrConvertLimitReached;  // "视频转换并发数已达上限"
extern const Error ErrMP4Exists;            // "目标 MP4 文件已存在"

class ConvertService {
 public:
  // Creates the recording directory ("records" when blank). `maxConcurrent` 0 or less: no limit.
  static Result<std::unique_ptr<ConvertService>> NewConvertService(std::shared_ptr<const ConvertEngine> engine,
                                                                   std::string_view recordDir,
                                                                   std::int64_t maxConcurrent);
  // Kills running conversions and waits for their tasks: each ends failed as interrupted and
  // leaves no partial output behind. At program exit, before the process ends; jobs started
  // afterwards fail at once. Repeatable.
  void Close();
  // Close().
  ~ConvertService();
  ConvertService(const ConvertService&) = delete;
  ConvertService& operator=(const ConvertService&) = delete;

  // Starts converting `relPath` (relative to the recording root). Every failure is of kind
  // invalid_input. The job is answered at once and runs in the background.
  Result<ConvertJob> Start(std::string_view relPath, std::string_view mode, bool deleteSource);

  // For the watch manager: a copy-mode job that keeps the FLV; skipped (no job, no error)
  // when the MP4 is already there. A busy service fails with ErrConvertLimitReached.
  struct StartRelResult {
    std::string id;
    bool skipped = false;
  };
  Result<StartRelResult> StartRel(std::string_view relPath);
  std::optional<ConvertState> State(std::string_view id) const;
  // Size of a file under the recording root; nullopt when it is no readable file.
  std::optional<std::int64_t> StatRel(std::string_view relPath) const;

  Result<ConvertJob> Get(std::string_view id) const;
  std::vector<ConvertJob> List() const;  // newest first

  std::int64_t ActiveCount() const { return slots_.Inflight(); }
  std::int64_t MaxConcurrent() const { return slots_.Limit(); }
  // Only later jobs see the new limit; running ones keep their slots.
  void SetMaxConcurrent(std::int64_t n) { slots_.SetLimit(n); }
  // Where finished and failed jobs are told; set once before the first job.
  void SetNotifySink(model::NotifySink* sink) { notify_.store(sink); }

  const std::string& Root() const { return root_; }

 private:

  struct jobEntry {
    mutable std::mutex mu;
    ConvertJob job;
    // Progress is computed here from ffmpeg's clock, as the probe may answer after the
    // conversion has started.
    std::optional<MediaTimes> times;
    std::optional<std::chrono::nanoseconds> clock;
    void updateProgress();  // with `mu` held
  };
  // A request that passed the checks: the source relative and joined to the root (for
  // messages), its real path (for ffmpeg) and the output beside it.
  struct prepared {
    std::string rel, abs, src, outAbs;
  };

  ConvertService(std::shared_ptr<const ConvertEngine> engine, std::string root, std::int64_t maxConcurrent);

  Result<prepared> prepare(std::string_view relPath) const;
  Result<ConvertJob> submit(const prepared& p, std::string mode, bool deleteSource);
  void run(const std::shared_ptr<jobEntry>& e, const prepared& p);
  // Deletes the source `rel`; empty when done, else the reason.
  std::string removeSource(const std::string& rel) const;
  static void finish(jobEntry& e, std::string_view status, std::string error, std::int64_t outputSize,
                     std::string warning);
  // Hands the ended job to the notification sink, if any.
  void announce(const jobEntry& e) const;
  std::atomic<model::NotifySink*> notify_{nullptr};
  std::shared_ptr<jobEntry> find(std::string_view id) const;

  std::shared_ptr<const ConvertEngine> engine_;
  std::string root_;
  Limiter slots_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<jobEntry>, std::less<>> jobs_;
  std::map<std::string, std::string, std::less<>> active_;  // file key → job id ("" while being set up)

  // Job tasks are detached; the destructor ends them through `life_` and waits for them.
  Context life_;
  CancelFunc stop_;
  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

}  // namespace skyvane::service
