// The recording service: binds the recording manager to the live parser registry, turns its
// errors into the envelope's kinds, and tells the watch subsystem when the user stops a
// session that a watch task started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "model/notify_event.hpp"
#include "recorder/manager.hpp"

namespace skyvane::service {

// What the recorder needs of the one live parser that accepts a room URL.
struct LiveParserOps {
  std::string Platform;
  std::function<Result<recorder::RoomInfo>(const Context&, const std::string& url, const std::string& cookie)>
      GetRoomInfo;
  std::function<Result<recorder::StreamInfo>(const Context&, const std::string& url, const std::string& quality,
                                             const std::string& cookie)>
      GetStreamURL;
};
// The registry's match: the accepting parser, or the registry's error ("无法识别的直播地址: …").
using LiveMatchFunc = std::function<Result<LiveParserOps>(const std::string& url)>;

// The resolver over the registry: match ("暂不支持该直播平台: " / unsupported), room
// information ("获取直播间信息失败: " / upstream), and for a live room that is no replay the
// stream ("获取直播流地址失败: " / upstream).
recorder::ResolveFunc RegistryResolver(LiveMatchFunc match);

struct SegmentSnapshot {
  std::string Rel;  // "/"-separated
  std::int64_t Size = 0;
  SysTime StartedAt;
  std::optional<SysTime> EndedAt;
};

// The view of a session the watch manager works from.
struct SessionSnapshot {
  std::string Status;
  SysTime StartTime;
  std::optional<SysTime> EndTime;
  std::vector<SegmentSnapshot> Segments;
  std::optional<SegmentSnapshot> Current;  // Size = bytes so far
  std::string Error;                       // why it failed, when it has
};

// The recording disk for the storage route.
struct RecordDiskStatus {
  std::int64_t FreeBytes = 0;
  std::int64_t TotalBytes = 0;
  std::int64_t MinFreeBytes = 0;  // 0: not checked
};
json::value ToJSON(const RecordDiskStatus& s);

// record.min_free_mb in bytes: 0 for 0 or less, capped where the count would overflow.
std::int64_t MinFreeBytesOf(std::int64_t mb);

class RecordService {
 public:
  // Builds the manager over `dir` ("records" when blank) with the registry behind `match`.
  // The manager's free-space floor comes from `opts` (MinFreeBytes; none by default).
  static Result<std::unique_ptr<RecordService>> NewRecordService(const std::string& dir, std::int64_t max_concurrent,
                                                                 LiveMatchFunc match,
                                                                 recorder::ManagerOptions opts = {});
  // Over a given resolver (tests, and callers that resolve differently).
  static Result<std::unique_ptr<RecordService>> WithResolver(const std::string& dir, std::int64_t max_concurrent,
                                                             recorder::ResolveFunc resolve,
                                                             recorder::ManagerOptions opts = {});

  // `segment_minutes` of 0 or less means one hour.
  Result<recorder::SessionPtr> Start(const Context& ctx, const std::string& url, const std::string& quality,
                                     const std::string& cookies, std::int64_t segment_minutes,
                                     const std::string& watch_task_id);
  // Also calls the watch-stop hook when the session belongs to a watch task, active or not.
  Result<recorder::SessionPtr> Stop(const std::string& id);
  std::vector<recorder::SessionPtr> List() const { return manager_->List(); }
  Result<std::vector<recorder::RecordFile>> ListVideos(const std::string& prefix) const;
  Result<BeneathFile> ResolveFile(const std::string& rel) const;

  using WatchStopHook = std::function<void(const std::string& watch_task_id, const std::string& session_id)>;
  // Installed by the watch service before the server starts.
  void SetWatchStopHook(WatchStopHook hook) { on_watch_session_stopped_ = std::move(hook); }

  std::optional<service::SessionSnapshot> SessionSnapshot(const std::string& id) const;

  void SetMaxConcurrent(std::int64_t n) { manager_->SetMaxConcurrent(n); }
  // The free-space floor of the recording disk, in MB (0: not checked).
  void SetMinFreeMB(std::int64_t mb);
  Result<RecordDiskStatus> DiskStatus() const;
  // Where disk_low is told; may be set (or changed) at any time.
  void SetNotifySink(model::NotifySink* sink) { notify_->store(sink); }
  std::int64_t MaxConcurrent() const { return manager_->MaxConcurrent(); }
  std::int64_t ActiveCount() const { return manager_->ActiveCount(); }

  // The watch manager stops and inspects sessions through the manager directly.
  recorder::Manager& Manager() { return *manager_; }

 private:
  RecordService(std::unique_ptr<recorder::Manager> m, std::shared_ptr<std::atomic<model::NotifySink*>> notify)
      : manager_(std::move(m)), notify_(std::move(notify)) {}
  std::unique_ptr<recorder::Manager> manager_;
  // Shared with the manager's disk callback, which is built before this object.
  std::shared_ptr<std::atomic<model::NotifySink*>> notify_;
  WatchStopHook on_watch_session_stopped_;
};

}  // namespace skyvane::service
