// One recording session: a live room turned into a series of FLV segment files. Shared by
// pointer between the manager, the session's task and readers; everything that changes after
// creation sits behind the session's mutex and is read as a consistent copy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/gofmt.hpp"
#include "core/json.hpp"
#include "recorder/stop_signal.hpp"

namespace skyvane::recorder {

inline constexpr std::string_view kStatusRecording = "recording";
inline constexpr std::string_view kStatusReconnecting = "reconnecting";
inline constexpr std::string_view kStatusStopped = "stopped";
inline constexpr std::string_view kStatusOffline = "offline";
inline constexpr std::string_view kStatusFailed = "failed";
// Still running when the program last stopped without ending it (read back at start-up).
inline constexpr std::string_view kStatusInterrupted = "interrupted";

// One finished file.
struct Segment {
  std::string Name;  // relative to the recording root
  std::int64_t Size = 0;
  SysTime StartedAt;
  std::optional<SysTime> EndedAt;
};
json::value ToJSON(const Segment& s);

// Everything a reader sees of a session at one moment.
struct SessionData {
  std::string ID;
  std::string Source;
  std::string RoomURL;
  std::string Quality;
  std::string AnchorName;
  std::string Title;
  std::string Status;
  SysTime StartTime;
  std::optional<SysTime> EndTime;
  std::int64_t Bytes = 0;
  std::vector<Segment> Segments;
  std::string LastError;
  std::string CurrentSegment;
  std::int64_t CurrentBytes = 0;
  std::optional<SysTime> CurrentStartedAt;
  std::string WatchTaskID;
};
json::value ToJSON(const SessionData& s);

class Session {
 public:
  // The fields fixed at creation; the status starts as "recording".
  struct Init {
    std::string ID, Source, RoomURL, Quality, AnchorName, Title, WatchTaskID, Cookies;
    SysTime StartTime;
    std::chrono::nanoseconds SegmentDuration{0};
  };
  explicit Session(Init init);
  // An ended session as a state file kept it: every field of `d` (no current segment), its
  // stop signal fired.
  static std::shared_ptr<Session> Restore(const SessionData& d);

  const std::string& ID() const { return id_; }
  const std::string& RoomURL() const { return room_url_; }
  const std::string& Quality() const { return quality_; }
  const std::string& AnchorName() const { return anchor_name_; }
  const std::string& Title() const { return title_; }
  const std::string& Source() const { return source_; }
  const std::string& WatchTaskID() const { return watch_task_id_; }
  const std::string& Cookies() const { return cookies_; }
  SysTime StartTime() const { return start_time_; }
  std::chrono::nanoseconds SegmentDuration() const { return segment_duration_; }
  const Context& Ctx() const { return ctx_; }
  const StopSignal& StopCh() const { return stop_; }

  // A consistent copy of every field.
  SessionData Data() const;
  json::value ToJSON() const { return recorder::ToJSON(Data()); }

  struct StatusView {
    std::string Status;
    SysTime StartTime;
    std::optional<SysTime> EndTime;
    std::vector<Segment> Segments;
  };
  StatusView View() const;
  struct CurrentView {
    std::string Rel;
    SysTime StartedAt;
    std::int64_t Bytes = 0;
  };
  std::optional<CurrentView> CurrentSegmentView() const;
  // True while "recording" or "reconnecting".
  bool IsActive() const;

  // Fires the stop signal and cancels the session's context, once.
  void FireStop();
  // A stop with a reason (the disk is full): the session ends its file as on any stop, then
  // fails with `reason` as its error. Ignored once the session has been stopped.
  void StopFor(std::string reason);

  // Used by the session's task.
  void SetStatus(std::string_view status);
  void SetLastError(std::string text);
  void SetCurrent(std::string rel, SysTime started);
  void OnBytes(std::int64_t total, std::int64_t current);
  // The pull is over: Bytes = total, no current segment.
  void EndPull(std::int64_t total);
  void AppendSegments(std::vector<Segment> segs);
  // End states.
  void Finish(std::string_view status);
  void FailWith(std::string message);
  // The end after a stop: "stopped", or failed with the reason StopFor gave.
  void FinishStopped();

 private:
  const std::string id_, source_, room_url_, quality_, anchor_name_, title_, watch_task_id_, cookies_;
  const SysTime start_time_;
  const std::chrono::nanoseconds segment_duration_;
  const StopSignal stop_;
  Context ctx_;
  CancelFunc cancel_;
  std::once_flag stop_once_;

  mutable std::mutex mu_;
  std::string status_;
  std::optional<SysTime> end_time_;
  std::int64_t bytes_ = 0;
  std::vector<Segment> segments_;
  std::string last_error_;
  std::string current_segment_;
  std::int64_t current_bytes_ = 0;
  std::optional<SysTime> current_started_at_;
  std::string stop_reason_;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace skyvane::recorder
