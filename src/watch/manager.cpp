#include "watch/manager.hpp"

#include <algorithm>
#include <thread>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace skyvane::watch {

namespace {

std::string RoomKey(std::string_view url) { return ToLowerASCII(TrimSpace(url)); }

}  // namespace

Result<std::unique_ptr<Manager>> Manager::NewManager(Deps deps, Timings timings) {
  std::string state_dir = Trimmed(deps.StateDir);
  if (state_dir.empty()) state_dir = "watch";
  std::string dm_dir = Trimmed(deps.DanmakuDir);
  if (dm_dir.empty()) dm_dir = "danmaku";
  if (auto r = MkdirAll(state_dir); !r) return Fail(Error::WrapPrefix("创建监听任务目录失败: ", r.error()));
  if (auto r = MkdirAll(dm_dir); !r) return Fail(Error::WrapPrefix("创建弹幕存储目录失败: ", r.error()));
  std::string path = (std::filesystem::path(state_dir) / "watches.json").string();
  std::unique_ptr<Manager> m(new Manager(std::move(deps), timings, std::move(path), std::move(dm_dir)));
  m->LoadAndRestore();
  return m;
}

Manager::Manager(Deps deps, Timings timings, std::string state_path, std::string danmaku_dir)
    : deps_(std::move(deps)), timings_(timings), statePath_(std::move(state_path)), danmakuDir_(std::move(danmaku_dir)) {
  defaultInterval_ = NormalizeDefaultInterval(deps_.DefaultInterval);
  maxTasks_ = deps_.MaxTasks <= 0 ? 20 : deps_.MaxTasks;
  std::tie(life_, end_) = WithCancel(Context::Background());
}

Manager::~Manager() { Close(); }

void Manager::Close() {
  std::call_once(closeOnce_, [this] {
    end_();
    std::vector<WatchPtr> all;
    {
      std::lock_guard lk(mu_);
      for (const auto& [id, w] : items_) all.push_back(w);
    }
    for (const auto& w : all) StopCapture(w);
    wg_.Wait();
  });
}

void Manager::Go(std::function<void()> fn) {
  wg_.Add();
  std::thread([this, fn = std::move(fn)] {
    fn();
    wg_.Done();
  }).detach();
}

WatchPtr Manager::Find(const std::string& id) const {
  std::string key = Trimmed(id);
  if (key.empty()) return nullptr;
  std::lock_guard lk(mu_);
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : it->second;
}

Result<View> Manager::Add(const std::string& room_url, const std::string& source, const std::string& quality,
                          bool record, bool danmaku, std::int64_t interval, std::int64_t segment_minutes,
                          const std::string& cookies) {
  const std::string url = Trimmed(room_url);
  if (url.empty()) return Fail(ErrEmptyURL);
  auto id = NewShortID();
  if (!id) return Fail(id.error());

  auto w = std::make_shared<Watch>();
  View view;
  {
    std::lock_guard lk(mu_);
    std::int64_t max_tasks, def_interval;
    {
      std::shared_lock cl(cfgMu_);
      max_tasks = maxTasks_;
      def_interval = defaultInterval_;
    }
    // The limit is tested before the duplicate.
    if (static_cast<std::int64_t>(items_.size()) >= max_tasks)
      return Fail(Error::Wrap(fmt::format("{}（上限 {}）", ErrTaskLimit.Text(), max_tasks), ErrTaskLimit));
    const std::string key = RoomKey(url);
    for (const auto& [_, other] : items_) {
      std::lock_guard ol(other->mu);
      if (other->roomKey == key) return Fail(ErrDuplicateRoom);
    }
    const SysTime now = std::chrono::system_clock::now();
    View& v = w->view;
    v.ID = *id;
    v.RoomURL = url;
    v.Source = Trimmed(source);
    v.Quality = Trimmed(quality);
    if (v.Quality.empty()) v.Quality = "OD";
    v.Record = record;
    v.Danmaku = danmaku;
    v.Interval = NormalizeInterval(interval, def_interval);
    v.SegmentMinutes = NormalizeSegmentMinutes(segment_minutes);
    v.Enabled = true;
    v.Status = StatusWatching;
    v.CreatedAt = v.UpdatedAt = now;
    w->cookies = cookies;
    w->roomKey = key;
    items_[*id] = w;
    view = v;
  }
  // A task that could not be saved is not added: it would be gone after a restart.
  if (auto saved = Persist(); !saved) {
    std::lock_guard lk(mu_);
    if (auto it = items_.find(*id); it != items_.end() && it->second == w) items_.erase(it);
    return Fail(saved.error());
  }
  StartLoop(w);
  return view;
}

Result<View> Manager::Update(const std::string& id, const UpdateOptions& opts) {
  WatchPtr w = Find(id);
  if (!w) return Fail(ErrTaskNotFound);
  const std::int64_t def_interval = DefaultInterval();
  bool enabled_changed = false, record_changed = false;
  // The members an update may change, to put back when it cannot be saved.
  struct Members {
    std::string Quality;
    bool Record, Danmaku, Enabled;
    std::int64_t Interval, SegmentMinutes, FailStreak;
    std::string LastError, LastErrorReason, Status;
    SysTime UpdatedAt;
    std::vector<std::string> NotifyEvents;
  } before;
  {
    std::lock_guard lk(w->mu);
    View& v = w->view;
    before = {v.Quality,        v.Record,     v.Danmaku,   v.Enabled, v.Interval,
              v.SegmentMinutes, v.FailStreak, v.LastError, v.LastErrorReason, v.Status,  v.UpdatedAt, v.NotifyEvents};
    enabled_changed = opts.Enabled && *opts.Enabled != v.Enabled;
    record_changed = opts.Record && *opts.Record != v.Record;
    if (opts.Quality) {
      std::string q = Trimmed(*opts.Quality);
      if (!q.empty()) v.Quality = std::move(q);
    }
    if (opts.Record) v.Record = *opts.Record;
    if (opts.Danmaku) v.Danmaku = *opts.Danmaku;
    if (opts.Interval) v.Interval = NormalizeInterval(*opts.Interval, def_interval);
    if (opts.SegmentMinutes) v.SegmentMinutes = NormalizeSegmentMinutes(*opts.SegmentMinutes);
    if (opts.NotifyEvents) v.NotifyEvents = *opts.NotifyEvents;
    if (enabled_changed) {
      v.Enabled = *opts.Enabled;
      v.FailStreak = 0;
      v.LastError.clear();
      v.LastErrorReason.clear();
      v.Status = v.Enabled ? StatusWatching : StatusStopped;
    }
    v.UpdatedAt = std::chrono::system_clock::now();
  }
  // Saved before it takes effect: a change the caller is told failed must not go on running.
  if (auto saved = Persist(); !saved) {
    std::lock_guard lk(w->mu);
    View& v = w->view;
    v.Quality = before.Quality;
    v.Record = before.Record;
    v.Danmaku = before.Danmaku;
    v.Enabled = before.Enabled;
    v.Interval = before.Interval;
    v.SegmentMinutes = before.SegmentMinutes;
    v.NotifyEvents = before.NotifyEvents;
    v.FailStreak = before.FailStreak;
    v.LastError = before.LastError;
    v.LastErrorReason = before.LastErrorReason;
    v.Status = before.Status;
    v.UpdatedAt = before.UpdatedAt;
    return Fail(saved.error());
  }
  if (enabled_changed && *opts.Enabled) {
    StartLoop(w);
  } else if (enabled_changed) {
    StopLoop(w);
    Go([this, w] { ShutdownRecording(w); });
  } else if (record_changed && !*opts.Record) {
    Go([this, w] { ShutdownRecording(w); });
  }
  std::lock_guard lk(w->mu);
  return w->view;
}

Result<void> Manager::Remove(const std::string& id) {
  WatchPtr w;
  std::string key;
  {
    std::lock_guard lk(mu_);
    auto it = items_.find(Trimmed(id));
    if (it == items_.end()) return Fail(ErrTaskNotFound);
    key = it->first;
    w = it->second;
    items_.erase(it);
  }
  // A removal that could not be saved would bring the task back after a restart: it stays.
  if (auto saved = Persist(); !saved) {
    std::lock_guard lk(mu_);
    items_.emplace(key, w);
    return Fail(saved.error());
  }
  StopLoop(w);
  Go([this, w] { ShutdownRecording(w); });
  return {};
}

Result<View> Manager::CheckNow(const std::string& id) {
  WatchPtr w = Find(id);
  if (!w) return Fail(ErrTaskNotFound);
  std::lock_guard lk(w->mu);
  w->checkNow->TryPut();
  return w->view;
}

std::vector<View> Manager::List() const {
  std::vector<View> out;
  {
    std::lock_guard lk(mu_);
    out.reserve(items_.size());
    for (const auto& [_, w] : items_) {
      std::lock_guard wl(w->mu);
      out.push_back(w->view);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const View& a, const View& b) { return a.CreatedAt > b.CreatedAt; });
  return out;
}

Result<View> Manager::Get(const std::string& id) const {
  WatchPtr w = Find(id);
  if (!w) return Fail(ErrTaskNotFound);
  std::lock_guard lk(w->mu);
  return w->view;
}

void Manager::StartLoop(const WatchPtr& w) {
  Context ctx;
  std::shared_ptr<Signal> done;
  std::uint64_t gen;
  {
    std::lock_guard lk(w->mu);
    if (w->taskCancel) return;
    CancelFunc cancel;
    std::tie(ctx, cancel) = WithCancel(life_);
    w->taskCancel = cancel;
    done = std::make_shared<Signal>();
    w->done = done;
    gen = ++w->loopGen;
    w->view.RecordSuppressed = false;
  }
  Go([this, w, ctx, done, gen] {
    RunLoop(w, ctx);
    {
      std::lock_guard lk(w->mu);
      if (w->loopGen == gen) {
        w->taskCancel.reset();
        w->done.reset();
      }
    }
    done->Fire();
  });
}

void Manager::StopLoop(const WatchPtr& w) {
  std::optional<CancelFunc> cancel;
  std::shared_ptr<Signal> done;
  {
    std::lock_guard lk(w->mu);
    cancel = std::move(w->taskCancel);
    w->taskCancel.reset();
    done = std::move(w->done);
    w->done.reset();
  }
  if (cancel) (*cancel)();
  StopCapture(w);
  if (done) done->WaitFor(timings_.StopLoopWait);
}

void Manager::SetDefaultInterval(std::int64_t v) {
  std::unique_lock lk(cfgMu_);
  defaultInterval_ = NormalizeDefaultInterval(v);
}

void Manager::SetMaxTasks(std::int64_t v) {
  std::unique_lock lk(cfgMu_);
  maxTasks_ = v <= 0 ? 20 : v;
}

void Manager::SetDanmakuDir(const std::string& dir) {
  std::string d = Trimmed(dir);
  if (d.empty()) d = "danmaku";
  if (auto r = MkdirAll(d); !r) {
    log::Printf("创建弹幕存储目录失败，保持原目录不变: {}", r.error().Text());
    return;
  }
  std::unique_lock lk(cfgMu_);
  danmakuDir_ = std::move(d);
}

std::int64_t Manager::DefaultInterval() const {
  std::shared_lock lk(cfgMu_);
  return defaultInterval_;
}

std::int64_t Manager::MaxTasks() const {
  std::shared_lock lk(cfgMu_);
  return maxTasks_;
}

std::string Manager::DanmakuDir() const {
  std::shared_lock lk(cfgMu_);
  return danmakuDir_;
}

}  // namespace skyvane::watch
