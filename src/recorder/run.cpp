// A session's task: pull, roll over, and reconnect until stopped, offline or out of retries.
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "recorder/flv_repair.hpp"
#include "recorder/manager.hpp"
#include "recorder/naming.hpp"

namespace skyvane::recorder {

namespace {

SysTime Now() { return std::chrono::system_clock::now(); }

}  // namespace

void Manager::Run(const SessionPtr& s, const StreamInfo& first) {
  try {
    RunLoop(*s, first);
  } catch (const std::exception& e) {
    s->FailWith(fmt::format("recorder panic: {}", e.what()));
  } catch (...) {
    s->FailWith("recorder panic: unknown fault");
  }
  std::lock_guard lk(mu_);
  const std::string key = ToLowerASCII(s->RoomURL());
  if (auto it = active_room_.find(key); it != active_room_.end() && it->second == s->ID()) active_room_.erase(it);
  slots_.Release();
  finished_.push_back(s->ID());
}

void Manager::RunLoop(Session& s, StreamInfo stream) {
  int index = 0;
  std::int64_t total = 0;
  const auto repair = std::make_shared<TagRepair>();
  std::size_t backoff = 0;  // quick pauses used since the last good connection
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      s.SetStatus(kStatusReconnecting);
      auto next = ReResolve(s);
      if (!next) {
        if (Is(next.error(), ErrStopped) || s.Ctx().Done()) return s.FinishStopped();
        return s.FailWith("重新获取流地址失败: " + next.error().Text());
      }
      if (!*next) return s.Finish(kStatusOffline);
      stream = std::move(**next);
    }

    const auto pull_start = std::chrono::steady_clock::now();
    PullOutcome out = PullSegments(s, stream, index, total, repair);
    if (std::chrono::steady_clock::now() - pull_start >= kReconnectBackoffReset) backoff = 0;
    index = out.NextIndex;
    total = out.Total;
    s.AppendSegments(std::move(out.Closed));
    if (Is(out.Err, ErrStopped) || s.Ctx().Done()) return s.FinishStopped();
    s.SetLastError(out.Err.Text());
    // Nothing is recorded from here until a new pull starts, the pause included.
    s.SetStatus(kStatusReconnecting);

    if (attempt >= kMaxReconnects) {
      return s.FailWith(fmt::format("已达最大分段重连次数 {}，停止录制", kMaxReconnects));
    }
    std::chrono::nanoseconds pause = opts_.ReconnectDelay;
    if (backoff < opts_.ReconnectBackoff.size()) pause = std::min(pause, opts_.ReconnectBackoff[backoff++]);
    if (!s.Ctx().Sleep(pause)) return s.FinishStopped();
  }
}

Result<std::optional<StreamInfo>> Manager::ReResolve(Session& s) {
  for (int i = 0; i < kMaxResolveAttempts; ++i) {
    if (i > 0 && !s.Ctx().Sleep(opts_.ResolveRetryDelay)) return Fail(ErrStopped);
    auto r = resolve_(s.Ctx(), s.RoomURL(), s.Quality(), s.Cookies());
    if (!r) continue;  // one failed call decides nothing
    if (!r->Room.IsLive) return std::optional<StreamInfo>();
    return std::move(r->Stream);
  }
  return Fail(Errorf("连续 {} 次重新解析失败", kMaxResolveAttempts));
}

Result<std::pair<std::string, OutFile>> Manager::OpenSegment(const std::string& rel) const {
  const std::filesystem::path full = root_ / rel;
  if (auto made = MkdirAll(full.parent_path().string()); !made) return Fail(made.error());
  // Two sessions of one anchor and title started in the same second would share a name:
  // the later one takes a numbered variant instead of overwriting the other's file.
  std::string name = rel;
  for (int n = 1;; ++n) {
    auto f = OutFile::CreateNew(root_ / name);
    if (f) return std::pair{name, std::move(*f)};
    if (!OutFile::Exists(f.error()) || n >= 100) return Fail(f.error());
    name = fmt::format("{}~{}.flv", rel.substr(0, rel.size() - 4), n);
  }
}

void Manager::CloseSegment(OutFile& f, Segment seg, std::int64_t& total, std::vector<Segment>& closed) const {
  // On stable storage before the segment counts as finished (it may be converted next).
  (void)f.Sync();
  (void)f.Close();
  seg.EndedAt = Now();
  struct stat st{};
  if (::stat((root_ / seg.Name).c_str(), &st) == 0) seg.Size = st.st_size;
  if (seg.Size > 0) {
    total += seg.Size;
    closed.push_back(std::move(seg));
  } else {
    ::unlink((root_ / seg.Name).c_str());
  }
}

Manager::PullOutcome Manager::PullSegments(Session& s, const StreamInfo& stream, int index, std::int64_t total,
                                           const std::shared_ptr<TagRepair>& repair) {
  auto path_for = [&](int i) { return SegmentRelPath(s.Source(), s.AnchorName(), s.Title(), s.StartTime(), i); };
  std::vector<Segment> closed;
  auto first = OpenSegment(path_for(index));
  if (!first) return {{}, index, total, first.error()};
  OutFile file = std::move(first->second);
  Segment current{first->first, 0, Now(), std::nullopt};
  bool open = true;
  s.SetCurrent(current.Name, current.StartedAt);
  s.SetStatus(kStatusRecording);

  PullOptions opts;
  opts.SegmentDuration = s.SegmentDuration();
  opts.ReadTimeout = opts_.ReadTimeout;
  opts.Repair = repair;
  opts.NextFile = [&]() -> Result<OutFile*> {
    CloseSegment(file, current, total, closed);
    open = false;
    ++index;
    auto next = OpenSegment(path_for(index));
    if (!next) return Fail(next.error());
    file = std::move(next->second);
    current = Segment{next->first, 0, Now(), std::nullopt};
    open = true;
    s.SetCurrent(current.Name, current.StartedAt);
    return &file;
  };
  Error err = PullFLVWithOptions(
      s.Ctx(), stream.RecordURL, stream.Headers, &file, s.StopCh(),
      [&](std::int64_t n) { s.OnBytes(total + n, n); }, opts);
  if (open) CloseSegment(file, current, total, closed);
  s.EndPull(total);
  return {std::move(closed), index + 1, total, err};
}

}  // namespace skyvane::recorder
