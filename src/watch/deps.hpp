// What the watch manager needs of the rest of the backend, as a record of operations: the
// watch service binds them to the live registry, the recorder, the danmaku source and the
// conversion service, and tests bind them to fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "danmaku/emit.hpp"
#include "live/parser.hpp"
#include "model/notify_event.hpp"

namespace skyvane::watch {

extern const Error ErrEmptyURL;           // "url 不能为空"
extern const Error ErrTaskLimit;          // "监听任务数已达上限", wrapped with the limit
extern const Error ErrDuplicateRoom;      // "该直播间已在监听列表中"
extern const Error ErrTaskNotFound;       // "监听任务不存在"
extern const Error ErrNoDanmakuFile;      // "该任务还没有弹幕文件"
extern const Error ErrIllegalDanmakuPath; // "非法弹幕文件路径"
// Answered by StartConvert when no conversion slot is free: the segment is retried later.
extern const Error ErrConvertBusy;        // "转换通道忙，稍后自动重试"
// A change that could not be written to the state file; wrapped with the cause. Not the
// caller's fault: the API answers it as a server error.
extern const Error ErrStateNotSaved;      // "保存监听任务失败"

// The recorder's view of one session.
struct SegmentSnapshot {
  std::string Rel;
  std::int64_t Size = 0;
  SysTime StartedAt{};
  std::optional<SysTime> EndedAt;
};
struct SessionSnapshot {
  SysTime StartTime{};
  std::optional<SysTime> EndTime;
  std::vector<SegmentSnapshot> Segments;   // finished
  std::optional<SegmentSnapshot> Current;  // being written
  std::string Error;                       // why the session failed, when it has
};

struct ConvertState {
  std::string Status;  // "running", "success", "failed"
  std::int64_t OutputSize = 0;
  std::string Error;
};

struct StartConvertResult {
  std::string JobID;
  bool Skipped = false;  // the MP4 is already there
};

struct Deps {
  // (ctx, room URL, quality, cookies); an error of kind unsupported: no platform knows the URL.
  std::function<Result<live::RoomInfo>(const Context&, const std::string&, const std::string&, const std::string&)>
      Resolve;
  // (ctx, room URL, quality, cookies, segment minutes, task id) → session id.
  std::function<Result<std::string>(const Context&, const std::string&, const std::string&, const std::string&,
                                    std::int64_t, const std::string&)>
      StartRecord;
  std::function<bool(const std::string&)> StopRecord;
  std::function<bool(const std::string&)> RecordActive;
  // (ctx, platform, room URL, cookies, emit): runs until ctx ends.
  std::function<Result<void>(const Context&, const std::string&, const std::string&, const std::string&,
                             const danmaku::EmitFunc&)>
      RunDanmaku;
  std::function<std::optional<SessionSnapshot>(const std::string&)> RecordSession;
  std::function<Result<StartConvertResult>(const std::string&)> StartConvert;
  std::function<std::optional<ConvertState>(const std::string&)> ConvertJob;
  std::function<std::optional<std::int64_t>(const std::string&)> StatMedia;
  // Hands an event to the notifications; it only queues. Unset: nothing is sent.
  std::function<void(model::NotifyEvent)> Notify;

  std::string StateDir;        // empty: "watch"
  std::string DanmakuDir;      // empty: "danmaku"
  std::int64_t DefaultInterval = 0;
  std::int64_t MaxTasks = 0;
};

}  // namespace skyvane::watch
