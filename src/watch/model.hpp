// The records of a watch task as the API returns them and the state file stores them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/json.hpp"
#include "danmaku/event.hpp"

namespace skyvane::watch {

inline constexpr std::string_view StatusWatching = "watching";
inline constexpr std::string_view StatusLive = "live";
inline constexpr std::string_view StatusError = "error";
inline constexpr std::string_view StatusStopped = "stopped";

inline constexpr std::string_view ConvertWaiting = "waiting";
inline constexpr std::string_view ConvertRunning = "running";
inline constexpr std::string_view ConvertSuccess = "success";
inline constexpr std::string_view ConvertFailed = "failed";

// Only this many content events are kept per task.
inline constexpr std::size_t kMaxRecent = 20;

// One FLV segment of a recording and its MP4 conversion.
struct ProductSegment {
  std::string Flv;  // relative to the recording root; the segment's key within its product
  std::string Mp4;
  std::int64_t Size = 0;
  SysTime StartedAt{};
  std::optional<SysTime> EndedAt;
  std::string ConvertStatus;
  std::string ConvertJobID;
  std::string ConvertError;
  std::int64_t OutputSize = 0;
};

// One recording session the task started.
struct Product {
  std::string SessionID;
  SysTime StartedAt{};
  std::optional<SysTime> EndedAt;
  std::vector<ProductSegment> Segments;
};

// One danmaku file the task has opened.
struct DanmakuArchive {
  std::string File;
  SysTime StartedAt{};
};

// The public state of one task. Copies are deep: nothing is shared with the task.
struct View {
  std::string ID;
  std::string RoomURL;
  std::string Source;
  std::string Quality;
  bool Record = false;
  bool Danmaku = false;
  std::int64_t Interval = 0;
  std::int64_t SegmentMinutes = 0;
  // The events this task notifies; empty: live_start, live_end, record_error.
  std::vector<std::string> NotifyEvents;
  bool Enabled = false;
  std::string Status;
  bool IsLive = false;
  std::string AnchorName;
  std::string Title;
  std::string Cover;
  SysTime CreatedAt{};
  SysTime UpdatedAt{};
  std::optional<SysTime> LastCheckAt;
  std::int64_t CheckCount = 0;
  std::int64_t LiveCount = 0;
  std::optional<SysTime> LastLiveAt;
  std::int64_t FailStreak = 0;
  std::string LastError;
  // For a failed poll that could not ask the platform: net::OutsideReason ("unreachable",
  // "refused", "upstream"), so the interface offers the next step; empty otherwise. Not saved.
  std::string LastErrorReason;
  bool Recording = false;
  std::string RecordSessionID;
  bool RecordSuppressed = false;
  bool DanmakuActive = false;
  std::string DanmakuFile;
  std::map<std::string, std::int64_t> DanmakuStats;
  std::vector<danmaku::DanmakuEvent> DanmakuRecent;
  std::vector<Product> Products;
  std::vector<DanmakuArchive> DanmakuArchives;
};

json::object ToJSON(const View& v);
// A state file entry: the view's members plus `cookies` when not empty (EncodeStateFile).
struct StoredTask {
  View view;
  std::string cookies;
};
// Reads a state file entry; members of the wrong type are left at their zero value.
Result<StoredTask> FromStateJSON(const json::value& v);

// The MP4 path beside an FLV path: a final ".flv" (any case) replaced, else ".mp4" appended.
std::string Mp4Path(std::string_view flv);
// The types that enter the recent-event list.
bool IsContentType(std::string_view type);

// Interval rules: below 1 means `def` (itself 30 when below 1), then clamped to 10..300.
std::int64_t NormalizeInterval(std::int64_t v, std::int64_t def);
// The default interval: 0 or less means 30, clamped to 10..300.
std::int64_t NormalizeDefaultInterval(std::int64_t v);
// Below 1 becomes 60, above 1440 becomes 1440.
std::int64_t NormalizeSegmentMinutes(std::int64_t v);

}  // namespace skyvane::watch
