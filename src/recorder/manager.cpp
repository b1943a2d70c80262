#include "recorder/manager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/strings.hpp"

namespace skyvane::recorder {

const Error ErrSessionNotFound = Error::New("录制任务不存在");
const Error ErrRoomBusy = Error::New("该房间已有进行中的录制任务");
const Error ErrLimitReached = Error::New("录制并发数已达上限");
const Error ErrNotLive = Error::New("主播当前未开播，无法开始录制");
const Error ErrEmptyURL = Error::New("url 不能为空");
const Error ErrBadPrefix = Error::New("非法目录前缀");
const Error ErrBadPath = Error::New("非法文件路径");
const Error ErrShuttingDown = Error::New("程序正在退出，无法开始录制");

std::chrono::nanoseconds NormalizeSegmentDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds min) {
  if (d.count() <= 0) return std::chrono::hours(1);
  return std::max(d, min);
}

json::value ToJSON(const RecordFile& f) {
  json::object o;
  o["path"] = f.Path;
  o["size"] = f.Size;
  o["mod_time"] = FormatRFC3339Nano(f.ModTime);
  return o;
}

Manager::Manager(std::filesystem::path root, std::int64_t limit, ResolveFunc resolve, ManagerOptions opts)
    : root_(std::move(root)), resolve_(std::move(resolve)), opts_(std::move(opts)), slots_(limit) {
  min_free_.store(opts_.MinFreeBytes);
}

Result<std::unique_ptr<Manager>> Manager::NewManager(std::string root, std::int64_t max_concurrent,
                                                     ResolveFunc resolve, ManagerOptions opts) {
  std::string dir = Trimmed(root);
  if (dir.empty()) dir = "records";
  if (auto made = MkdirAll(dir); !made) return Fail(Error::WrapPrefix("创建录制目录失败: ", made.error()));
  std::unique_ptr<Manager> m(new Manager(dir, max_concurrent, std::move(resolve), std::move(opts)));
  m->RestoreSessions();
  Manager* raw = m.get();
  try {
    m->guard_ = std::jthread([raw](std::stop_token st) { raw->GuardDisk(std::move(st)); });
  } catch (const std::system_error& e) {
    return Fail(Errorf("启动磁盘空间检查失败: {}", e.what()));
  }
  return m;
}

Manager::~Manager() {
  if (guard_.joinable()) {
    guard_.request_stop();
    guard_.join();
  }
  std::map<std::string, std::thread> tasks;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) s->FireStop();
    tasks.swap(tasks_);
  }
  for (auto& [id, t] : tasks) t.join();
}

void Manager::StopAll(std::chrono::nanoseconds wait) {
  std::vector<SessionPtr> active;
  bool starting = false;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    for (auto& [id, s] : sessions_) {
      if (!s->IsActive()) continue;
      s->FireStop();
      active.push_back(s);
    }
    for (const auto& [room, id] : active_room_) starting = starting || id.empty();
  }
  if (active.empty() && !starting) return;
  const auto until = std::chrono::steady_clock::now() + wait;
  auto ended = [&] {
    std::lock_guard lk(mu_);
    // A start still resolving ends refused (closing_); its reservation goes with it.
    for (const auto& [room, id] : active_room_) {
      if (id.empty()) return false;
    }
    for (const auto& s : active) {
      if (s->IsActive() || std::find(finished_.begin(), finished_.end(), s->ID()) == finished_.end() &&
                               tasks_.contains(s->ID())) {
        return false;
      }
    }
    return true;
  };
  while (!ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A task saves the list itself after it ends; saving here too makes sure the last word is
  // written before the process exits.
  SaveSessions();
}

void Manager::ReapFinishedLocked() {
  for (const auto& id : finished_) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    it->second.join();  // the task has returned from its work; this only collects the thread
    tasks_.erase(it);
  }
  finished_.clear();
}

Result<Started> Manager::Start(const Context& ctx, const std::string& room_url, const std::string& quality,
                               const std::string& cookies, std::chrono::nanoseconds segment_duration,
                               const std::string& watch_task_id) {
  const std::string url = Trimmed(room_url);
  const std::string key = ToLowerASCII(url);
  if (key.empty()) return Fail(ErrEmptyURL);
  if (auto low = CheckDisk()) return Fail(*low);

  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrShuttingDown);
    ReapFinishedLocked();
    if (auto it = active_room_.find(key); it != active_room_.end()) {
      return Fail(Error::Wrap(fmt::format("{}: {}", ErrRoomBusy.Text(), it->second), ErrRoomBusy));
    }
    active_room_[key] = "";
  }
  if (!slots_.TryAcquire()) {
    {
      std::lock_guard lk(mu_);
      active_room_.erase(key);
    }
    return Fail(Error::Wrap(
        fmt::format("{}（当前上限 {}），请先停止部分录制任务", ErrLimitReached.Text(), slots_.Limit()),
        ErrLimitReached));
  }
  // Until the session is registered, a failure gives back the slot and the reservation.
  bool registered = false;
  struct Undo {
    Manager& m;
    const std::string& key;
    bool& registered;
    ~Undo() {
      if (registered) return;
      {
        std::lock_guard lk(m.mu_);
        if (auto it = m.active_room_.find(key); it != m.active_room_.end() && it->second.empty())
          m.active_room_.erase(it);
      }
      m.slots_.Release();
    }
  } undo{*this, key, registered};

  auto resolved = resolve_(ctx, url, quality, cookies);
  if (!resolved) return Fail(resolved.error());
  if (!resolved->Room.IsLive || !resolved->Stream) return Fail(ErrNotLive);

  auto id = NewShortID();
  if (!id) return Fail(id.error());
  Session::Init init;
  init.ID = *id;
  init.Source = opts_.Source ? opts_.Source(url) : "";
  init.RoomURL = url;
  init.Quality = resolved->Stream->Quality;
  init.AnchorName = resolved->Room.AnchorName;
  init.Title = resolved->Room.Title;
  init.WatchTaskID = Trimmed(watch_task_id);
  init.Cookies = cookies;
  init.StartTime = std::chrono::system_clock::now();
  init.SegmentDuration = NormalizeSegmentDuration(segment_duration, opts_.MinSegmentDuration);
  auto session = std::make_shared<Session>(std::move(init));

  {
    std::lock_guard lk(mu_);
    if (closing_) return Fail(ErrShuttingDown);  // StopAll came while this one resolved
    try {
      // The task gives the slot back when it ends; it waits for this lock before it can.
      tasks_.emplace(session->ID(), std::thread([this, session, stream = *resolved->Stream] {
        Run(session, stream);
        SaveSessions();
      }));
    } catch (const std::system_error& e) {
      return Fail(Errorf("recorder panic: {}", e.what()));
    }
    sessions_[session->ID()] = session;
    active_room_[key] = session->ID();
    registered = true;
  }
  Track(session);
  return Started{session, resolved->Room, *resolved->Stream};
}

Result<SessionPtr> Manager::Stop(const std::string& id) {
  auto s = Get(id);
  if (!s) return s;
  if ((*s)->IsActive()) (*s)->FireStop();
  return s;
}

Result<SessionPtr> Manager::Get(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Fail(ErrSessionNotFound);
  return it->second;
}

std::vector<SessionPtr> Manager::List() const {
  std::vector<SessionPtr> out;
  {
    std::lock_guard lk(mu_);
    out.reserve(sessions_.size());
    for (const auto& [id, s] : sessions_) out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(), [](const SessionPtr& a, const SessionPtr& b) {
    return a->StartTime() > b->StartTime();
  });
  return out;
}

Result<DiskSpace> Manager::DiskStatus() const {
  return opts_.DiskSpace ? opts_.DiskSpace(root_) : StatDiskSpace(root_);
}

std::optional<Error> Manager::CheckDisk() {
  const std::int64_t min_free = min_free_.load();
  if (min_free <= 0) {
    disk_low_.store(false);
    return std::nullopt;
  }
  auto space = DiskStatus();
  if (!space) return std::nullopt;
  auto low = CheckDiskSpace(*space, min_free);
  if (!low) {
    disk_low_.store(false);
    return std::nullopt;
  }
  // Once per stretch below the floor, not at every check.
  if (!disk_low_.exchange(true) && opts_.OnDiskLow) opts_.OnDiskLow(*space, min_free, *low);
  return low;
}

void Manager::GuardDisk(std::stop_token st) {
  for (;;) {
    {
      std::unique_lock lk(guard_mu_);
      guard_cv_.wait_for(lk, st, opts_.DiskCheckInterval, [] { return false; });
    }
    if (st.stop_requested()) return;
    if (slots_.Inflight() == 0) continue;  // nothing is being written: no statvfs either
    auto low = CheckDisk();
    if (!low) continue;
    std::vector<SessionPtr> active;
    {
      std::lock_guard lk(mu_);
      for (const auto& [id, s] : sessions_) {
        if (s->IsActive()) active.push_back(s);
      }
    }
    // Each ends its file as on a stop, then fails with the message.
    for (const auto& s : active) s->StopFor(low->Text());
  }
}

}  // namespace skyvane::recorder
