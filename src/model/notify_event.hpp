// What other components tell the notification component: an event with its structured
// fields, handed to a sink. The sink only queues it; sending happens elsewhere, so callers
// (the watch loop, job tasks) never wait on a remote service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gofmt.hpp"

namespace skyvane::model {

inline constexpr std::string_view kEventLiveStart = "live_start";
inline constexpr std::string_view kEventLiveEnd = "live_end";
inline constexpr std::string_view kEventRecordError = "record_error";
inline constexpr std::string_view kEventDiskLow = "disk_low";
inline constexpr std::string_view kEventConvertDone = "convert_done";
inline constexpr std::string_view kEventConvertError = "convert_error";
inline constexpr std::string_view kEventBurnDone = "burn_done";
inline constexpr std::string_view kEventBurnError = "burn_error";
inline constexpr std::string_view kEventDanmakuError = "danmaku_error";
inline constexpr std::string_view kEventTest = "test";

struct NotifySegment {
  std::string Path;  // relative to the recording root
  std::int64_t Size = 0;
  std::int64_t DurationSeconds = 0;
};

struct NotifyEvent {
  std::string Event;  // one of the kEvent* names
  SysTime Time{};     // zero: when the sink receives it
  std::string TaskID;
  std::string Platform;
  std::string RoomURL;
  std::string Anchor;
  std::string RoomTitle;
  std::string Cover;
  std::vector<NotifySegment> Segments;  // live_end: what was recorded
  std::string Dir;                      // live_end: where, relative to the recording root
  std::string File;                     // conversion and burn-in: the file concerned
  std::string Error;                    // the failure, for the *_error events and disk_low
  std::int64_t FreeBytes = 0;           // disk_low: space left on the recording disk
  std::int64_t MinFreeBytes = 0;        // disk_low: the configured floor
  // The watch task's own choice of events; empty means live_start, live_end, record_error.
  std::vector<std::string> TaskEvents;
};

class NotifySink {
 public:
  virtual ~NotifySink() = default;
  // Never blocks on the network; a full queue drops the event.
  virtual void Notify(NotifyEvent ev) = 0;
};

}  // namespace skyvane::model
