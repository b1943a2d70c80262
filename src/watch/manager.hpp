// The watch manager: owns every watch task, runs one polling loop per enabled task,
// reconciles recording, conversion and danmaku capture on each poll, and keeps the task list
// in "watches.json" so that it survives restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/beneath.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "danmaku/writer.hpp"
#include "watch/deps.hpp"
#include "watch/model.hpp"
#include "watch/sync.hpp"

namespace skyvane::watch {

// The runtime record around a view. `mu` guards every field.
struct Watch {
  std::mutex mu;
  View view;
  std::string cookies;
  std::string roomKey;
  std::optional<CancelFunc> taskCancel;  // present while a loop runs
  std::shared_ptr<Signal> done;
  std::uint64_t loopGen = 0;
  std::shared_ptr<PollQueue> checkNow = std::make_shared<PollQueue>();
  bool recordBusy = false;
  std::shared_ptr<danmaku::Writer> dSink;
  std::optional<CancelFunc> dCancel;
};
using WatchPtr = std::shared_ptr<Watch>;

// Optional new values of an update; absent members stay as they are.
struct UpdateOptions {
  std::optional<bool> Enabled;
  std::optional<std::string> Quality;
  std::optional<bool> Record;
  std::optional<bool> Danmaku;
  std::optional<std::int64_t> Interval;
  std::optional<std::int64_t> SegmentMinutes;
  std::optional<std::vector<std::string>> NotifyEvents;  // empty list: the default events
};

// Waits of the recording shut-down; tests shorten them.
struct Timings {
  std::chrono::nanoseconds StopLoopWait = std::chrono::seconds(5);
  std::chrono::nanoseconds FinalizeWait = std::chrono::seconds(12);
  std::chrono::nanoseconds FinalizePoll = std::chrono::milliseconds(300);
  std::chrono::nanoseconds ShutdownWait = std::chrono::seconds(15);
  std::chrono::nanoseconds ShutdownPoll = std::chrono::milliseconds(200);
};

class Manager {
 public:
  static Result<std::unique_ptr<Manager>> NewManager(Deps deps, Timings timings = {});
  // Ends every loop and capture and waits for the background tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  Result<View> Add(const std::string& room_url, const std::string& source, const std::string& quality, bool record,
                   bool danmaku, std::int64_t interval, std::int64_t segment_minutes, const std::string& cookies);
  Result<View> Update(const std::string& id, const UpdateOptions& opts);
  Result<void> Remove(const std::string& id);
  // Requests an immediate poll; the view is from before it.
  Result<View> CheckNow(const std::string& id);
  std::vector<View> List() const;  // newest first
  Result<View> Get(const std::string& id) const;

  struct ResolvedFile {
    std::filesystem::path abs;
    std::string rel;
    FileDesc file;  // open for reading: serve this, not `abs`
  };
  Result<ResolvedFile> ResolveDanmakuFile(const std::string& id) const;
  Result<ResolvedFile> ResolveArchiveFile(const std::string& id, const std::string& rel) const;

  void MarkSessionUserStopped(const std::string& task_id, const std::string& session_id);

  void SetDefaultInterval(std::int64_t v);
  void SetMaxTasks(std::int64_t v);
  void SetDanmakuDir(const std::string& dir);
  std::int64_t DefaultInterval() const;
  std::int64_t MaxTasks() const;
  std::string DanmakuDir() const;

  // Ends every loop and capture and waits for the background tasks; idempotent.
  void Close();

  const std::string& StatePath() const { return statePath_; }

 private:
  Manager(Deps deps, Timings timings, std::string state_path, std::string danmaku_dir);

  WatchPtr Find(const std::string& id) const;
  // Runs `fn` on a background task counted in `wg_`.
  void Go(std::function<void()> fn);

  // Loops (manager.cpp / tick.cpp).
  void StartLoop(const WatchPtr& w);
  void StopLoop(const WatchPtr& w);
  void RunLoop(const WatchPtr& w, const Context& ctx);
  bool Tick(const WatchPtr& w, const Context& ctx);

  // Recording (recording.cpp).
  void ReconcileRecording(const WatchPtr& w);
  void Harvest(const WatchPtr& w, const std::string& session_id);
  void Finalize(const WatchPtr& w, const std::string& session_id);
  void ShutdownRecording(const WatchPtr& w);

  // Conversion (conversion.cpp).
  void RefreshConversions(const WatchPtr& w);

  // Danmaku capture (capture.cpp).
  void ReconcileCapture(const WatchPtr& w, const Context& loop_ctx);
  void StartCapture(const WatchPtr& w, const Context& loop_ctx);
  void StopCapture(const WatchPtr& w);
  void OnEvent(const WatchPtr& w, const std::shared_ptr<danmaku::Writer>& sink, danmaku::DanmakuEvent ev);
  Result<ResolvedFile> CheckedDanmakuPath(const std::string& rel) const;

  // Notifications (announce.cpp): the event with the task's room fields, handed to the sink.
  void Announce(const WatchPtr& w, std::string_view event, const std::string& error = {});
  // live_end with the segments recorded since `since` (when the room went live).
  void AnnounceLiveEnd(const WatchPtr& w, SysTime since);

  // State file (state_file.cpp). Persist writes the whole list; a failure is logged and
  // answered (ErrStateNotSaved) for the operations that report it to their caller.
  Result<void> Persist();
  void LoadAndRestore();

  const Deps deps_;
  const Timings timings_;
  const std::string statePath_;

  mutable std::shared_mutex cfgMu_;
  std::string danmakuDir_;
  std::int64_t defaultInterval_ = 30;
  std::int64_t maxTasks_ = 20;

  mutable std::mutex mu_;
  std::map<std::string, WatchPtr> items_;

  WaitGroup wg_;
  std::mutex persistMu_;
  std::string stateText_;  // under persistMu_: kept between writes so its pages are reused

  Context life_;
  CancelFunc end_;
  std::once_flag closeOnce_;
};

}  // namespace skyvane::watch
