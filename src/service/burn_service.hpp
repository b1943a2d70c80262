// Danmaku burnt into recordings: an archive under the danmaku root becomes ASS subtitles
// that ffmpeg renders into a copy of a video under the recording root, written beside it as
// "<name>_danmaku.mp4". One background job per video, at most `max_concurrent` at once (a
// limit of its own, apart from the conversions'). Jobs live in memory, newest first.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "model/notify_event.hpp"
#include "core/limiter.hpp"
#include "plugin/ffmpeg/engine.hpp"
#include "service/burn_job.hpp"

namespace skyvane::service {

class BurnService {
 public:
  // Creates both roots ("records" and "danmaku" when blank). `engine` may be null: the
  // service then lists nothing and refuses every start. `maxConcurrent` 0 or less: no limit.
  static Result<std::unique_ptr<BurnService>> NewBurnService(std::shared_ptr<const plugin::ffmpeg::Engine> engine,
                                                             std::string_view recordDir, std::string_view danmakuDir,
                                                             std::int64_t maxConcurrent);
  // Kills running burns and waits for their tasks: each ends failed as interrupted and
  // leaves no partial output behind. At program exit, before the process ends; jobs started
  // afterwards fail at once. Repeatable.
  void Close();
  // Close().
  ~BurnService();
  BurnService(const BurnService&) = delete;
  BurnService& operator=(const BurnService&) = delete;

  // Checks the request and starts a job; the job is answered at once and runs in the
  // background. Failures are of kind invalid_input, or unsupported without an engine.
  Result<BurnJob> Start(const BurnRequest& req);
  Result<BurnJob> Get(std::string_view id) const;
  std::vector<BurnJob> List() const;  // newest first

  bool Available() const { return engine_ != nullptr; }
  std::int64_t ActiveCount() const { return slots_.Inflight(); }
  std::int64_t MaxConcurrent() const { return slots_.Limit(); }
  // Only later jobs see the new limit; running ones keep their slots.
  void SetMaxConcurrent(std::int64_t n) { slots_.SetLimit(n); }
  // Where finished and failed jobs are told; set once before the first job.
  void SetNotifySink(model::NotifySink* sink) { notify_.store(sink); }
  // Parent of the jobs' scratch directories; empty (the default) is the system's temporary
  // folder. Affects jobs started afterwards.
  void SetTempDir(std::string dir);

  const std::string& RecordRoot() const { return recordRoot_; }
  const std::string& DanmakuRoot() const { return danmakuRoot_; }

 private:

  struct jobEntry {
    mutable std::mutex mu;
    BurnJob job;
  };
  // Absolute paths and settings a job's task works with.
  struct runPlan {
    std::string video, danmaku, output, tempParent;
    BurnOptions options;
  };

  BurnService(std::shared_ptr<const plugin::ffmpeg::Engine> engine, std::string recordRoot, std::string danmakuRoot,
              std::int64_t maxConcurrent);

  void run(const std::shared_ptr<jobEntry>& e, const runPlan& plan);
  static void finish(jobEntry& e, std::string_view status, std::string error, std::int64_t outputSize);
  // Hands the ended job to the notification sink, if any.
  void announce(const jobEntry& e) const;
  std::atomic<model::NotifySink*> notify_{nullptr};
  std::shared_ptr<jobEntry> find(std::string_view id) const;

  std::shared_ptr<const plugin::ffmpeg::Engine> engine_;
  std::string recordRoot_;
  std::string danmakuRoot_;
  std::string fontsDir_;
  Limiter slots_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<jobEntry>, std::less<>> jobs_;
  std::map<std::string, std::string, std::less<>> active_;  // video key → job id ("" while being set up)
  std::string tempDir_;                                     // guarded by mu_

  // Job tasks are detached; the destructor ends them through `life_` and waits for them.
  Context life_;
  CancelFunc stop_;
  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

}  // namespace skyvane::service
