// The recording manager: owns every session of the process. It admits a session only when no
// other one records the same room and a concurrency slot is free, resolves the room, runs the
// session on its own task (pull, roll over, reconnect), and lists and resolves the files
// under the recording root.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/beneath.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/gofmt.hpp"
#include "core/limiter.hpp"
#include "recorder/disk_space.hpp"
#include "recorder/flv_puller.hpp"
#include "recorder/live_records.hpp"
#include "recorder/session.hpp"

namespace skyvane::recorder {

extern const Error ErrSessionNotFound;  // "录制任务不存在"
extern const Error ErrRoomBusy;         // "该房间已有进行中的录制任务", wrapped with the session id
extern const Error ErrLimitReached;     // "录制并发数已达上限", wrapped with the limit
extern const Error ErrNotLive;          // "主播当前未开播，无法开始录制"
extern const Error ErrEmptyURL;         // "url 不能为空"
extern const Error ErrBadPrefix;        // "非法目录前缀"
extern const Error ErrBadPath;          // "非法文件路径"
// StopAll has run (the program is exiting): no recording starts.
extern const Error ErrShuttingDown;  // "程序正在退出，无法开始录制"

// What resolving a room gives: its information and, when it is live, the stream.
struct Resolution {
  RoomInfo Room;
  std::optional<StreamInfo> Stream;
};
// (context, room URL, quality, cookies) → resolution.
using ResolveFunc =
    std::function<Result<Resolution>(const Context&, const std::string&, const std::string&, const std::string&)>;
// The platform key of the parser that accepts a room URL, or empty.
using SourceFunc = std::function<std::string(const std::string&)>;

inline constexpr int kMaxReconnects = 30;
inline constexpr int kMaxResolveAttempts = 3;
// A connection that lasted this long was a recovery: the next drop starts the pauses afresh.
inline constexpr std::chrono::seconds kReconnectBackoffReset{30};

struct ManagerOptions {
  // Pauses before the first reconnections after a drop: most drops are brief, so the first
  // try comes at once; later ones back off to ReconnectDelay (no pause is longer than it).
  std::vector<std::chrono::nanoseconds> ReconnectBackoff = {
      std::chrono::milliseconds(200), std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5)};
  // Pause between reconnections once the quick first tries are used up.
  std::chrono::nanoseconds ReconnectDelay = std::chrono::seconds(5);
  std::chrono::nanoseconds ResolveRetryDelay = std::chrono::seconds(5);  // between re-resolution attempts
  std::chrono::nanoseconds MinSegmentDuration = std::chrono::minutes(1);
  std::chrono::nanoseconds ReadTimeout = kPullReadTimeout;  // a silent upstream ends the pull
  SourceFunc Source;  // absent: every session's source is empty

  // Free space the recording disk must keep (bytes; 0 or less: not checked). A start below
  // it is refused, and running sessions end their files and fail with the same message.
  std::int64_t MinFreeBytes = 0;
  // How often running sessions look at the free space.
  std::chrono::nanoseconds DiskCheckInterval = std::chrono::seconds(5);
  DiskSpaceFunc DiskSpace;  // absent: statvfs of the root
  // Told when a check finds the disk below the floor after one that did not (or the first
  // time); runs on the checking thread and must not block.
  std::function<void(const recorder::DiskSpace& space, std::int64_t min_free, const Error& err)> OnDiskLow;
};

// One entry of a listing.
struct RecordFile {
  std::string Path;  // relative, "/"-separated
  std::int64_t Size = 0;
  SysTime ModTime;
};
json::value ToJSON(const RecordFile& f);

struct Started {
  SessionPtr Session;
  RoomInfo Room;
  StreamInfo Stream;
};

class Manager {
 public:
  // An empty root means "records"; it is created with its parents.
  static Result<std::unique_ptr<Manager>> NewManager(std::string root, std::int64_t max_concurrent,
                                                     ResolveFunc resolve, ManagerOptions opts = {});
  // Stops every active session and waits for their tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // `ctx` bounds only the resolution; the session runs on its own context.
  Result<Started> Start(const Context& ctx, const std::string& room_url, const std::string& quality,
                        const std::string& cookies, std::chrono::nanoseconds segment_duration,
                        const std::string& watch_task_id);
  // Stops an active session without waiting for its task; an ended one is returned unchanged.
  Result<SessionPtr> Stop(const std::string& id);
  // Stops every active session and waits (at most `wait`) until each has finished its file
  // and the session list on disk says so: what the program does before it exits.
  // From then on Start refuses with ErrShuttingDown; starts already resolving end refused.
  void StopAll(std::chrono::nanoseconds wait);
  Result<SessionPtr> Get(const std::string& id) const;
  // Newest start first.
  std::vector<SessionPtr> List() const;

  Result<std::vector<RecordFile>> ListVideos(const std::string& prefix) const;
  // The file `rel` names under the root, opened for reading; links may not lead out of it.
  Result<BeneathFile> ResolveFile(const std::string& rel) const;

  void SetMaxConcurrent(std::int64_t n) { slots_.SetLimit(n); }
  void SetMinFreeBytes(std::int64_t n) { min_free_.store(n); }
  std::int64_t MinFreeBytes() const { return min_free_.load(); }
  // The recording disk as the guard sees it.
  Result<recorder::DiskSpace> DiskStatus() const;
  std::int64_t MaxConcurrent() const { return slots_.Limit(); }
  std::int64_t ActiveCount() const { return slots_.Inflight(); }
  const std::filesystem::path& Root() const { return root_; }

 private:
  Manager(std::filesystem::path root, std::int64_t limit, ResolveFunc resolve, ManagerOptions opts);

  void Run(const SessionPtr& s, const StreamInfo& first);
  void RunLoop(Session& s, StreamInfo stream);
  // nullopt stream: the room is no longer live. ErrStopped when stopped while waiting.
  Result<std::optional<StreamInfo>> ReResolve(Session& s);

  struct PullOutcome {
    std::vector<Segment> Closed;
    int NextIndex;
    std::int64_t Total;
    Error Err;
  };
  // `repair` carries the stream's state from one connection to the next.
  PullOutcome PullSegments(Session& s, const StreamInfo& stream, int index, std::int64_t total,
                           const std::shared_ptr<TagRepair>& repair);
  // Opens a new file for `rel`; another name is chosen when it exists already.
  Result<std::pair<std::string, OutFile>> OpenSegment(const std::string& rel) const;
  void CloseSegment(OutFile& f, Segment seg, std::int64_t& total, std::vector<Segment>& closed) const;

  void ReapFinishedLocked();

  // The free-space decision (nullopt: go on), telling OnDiskLow when the disk has just gone
  // below the floor. A disk that cannot be measured does not stop anything.
  std::optional<Error> CheckDisk();
  // The guard's task: every DiskCheckInterval while sessions run, stops them all when the
  // disk is below the floor.
  void GuardDisk(std::stop_token st);

  // The session list kept in "sessions.json" under the root (session_state.cpp), written
  // when a session starts and when it ends, so that a restart still lists them; those
  // that were running then come back as interrupted. Never called under mu_: a session's
  // task saves after it has ended, and mu_'s holder may be joining it.
  void RestoreSessions();
  void Track(const SessionPtr& s);
  void SaveSessions();

  const std::filesystem::path root_;
  const ResolveFunc resolve_;
  const ManagerOptions opts_;
  Limiter slots_;

  mutable std::mutex mu_;
  std::map<std::string, SessionPtr> sessions_;
  std::map<std::string, std::string> active_room_;  // room key → session id ("" while resolving)
  std::map<std::string, std::thread> tasks_;        // session id → its task
  std::vector<std::string> finished_;               // tasks that ended and can be joined
  bool closing_ = false;                            // StopAll ran: no session starts any more

  std::mutex state_mu_;               // taken alone, never with mu_
  std::vector<SessionPtr> tracked_;  // the sessions the state file lists

  std::atomic<std::int64_t> min_free_{0};
  std::atomic<bool> disk_low_{false};  // the last check found the disk below the floor
  std::mutex guard_mu_;
  std::condition_variable_any guard_cv_;
  std::jthread guard_;  // last: stopped first
};

// Zero or less becomes one hour, below `min` (one minute) becomes `min`; no upper bound.
std::chrono::nanoseconds NormalizeSegmentDuration(std::chrono::nanoseconds d,
                                                  std::chrono::nanoseconds min = std::chrono::minutes(1));

}  // namespace skyvane::recorder
