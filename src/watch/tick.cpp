// The polling loop of one task and the poll itself: ask the room's state, keep the view up
// to date, reconcile the recording, conversions and danmaku capture, save the state.
#include "core/strings.hpp"
#include "net/outside_failure.hpp"
#include "watch/manager.hpp"

namespace skyvane::watch {

void Manager::RunLoop(const WatchPtr& w, const Context& ctx) {
  if (!Tick(w, ctx)) return;
  for (;;) {
    std::int64_t interval;
    std::shared_ptr<PollQueue> queue;
    {
      std::lock_guard lk(w->mu);
      interval = NormalizeInterval(w->view.Interval, 30);
      queue = w->checkNow;
    }
    queue->Wait(ctx, std::chrono::seconds(interval));
    if (ctx.Done()) return;
    if (!Tick(w, ctx)) return;
  }
}

bool Manager::Tick(const WatchPtr& w, const Context& ctx) {
  if (ctx.Done()) return false;
  std::string url, quality, cookies, task_id;
  std::int64_t segment_minutes;
  {
    std::lock_guard lk(w->mu);
    task_id = w->view.ID;
    url = w->view.RoomURL;
    quality = w->view.Quality;
    cookies = w->cookies;
    segment_minutes = NormalizeSegmentMinutes(w->view.SegmentMinutes);
  }
  const SysTime poll_time = std::chrono::system_clock::now();

  auto room = deps_.Resolve ? deps_.Resolve(ctx, url, quality, cookies)
                            : Result<live::RoomInfo>(Fail(Error::New("未配置直播间解析")));
  if (ctx.Done()) return false;

  if (!room) {
    const Error& err = room.error();
    auto kinded = err.FindKinded();
    const bool unsupported = kinded && kinded->Kind() == KindUnsupported;
    {
      std::lock_guard lk(w->mu);
      View& v = w->view;
      if (unsupported) {
        v.Enabled = false;
        v.Status = StatusStopped;
        // This loop is ending: let an enable that follows at once start a new one.
        w->taskCancel.reset();
        w->done.reset();
        ++w->loopGen;
      } else {
        v.Status = StatusError;
      }
      ++v.CheckCount;
      ++v.FailStreak;
      v.LastError = err.Text();
      auto outside = net::FindOutsideFailure(err);
      v.LastErrorReason = outside ? std::string(net::OutsideReason(*outside)) : std::string();
      v.LastCheckAt = poll_time;
      v.UpdatedAt = poll_time;
    }
    if (unsupported) {
      // No platform knows this room: polling again cannot help.
      StopCapture(w);
      Persist();
      return false;
    }
    ReconcileRecording(w);
    Persist();
    return true;
  }

  const bool live = room->IsLive && !room->IsReplay;
  bool went_live = false, went_offline = false;
  SysTime live_since{};
  {
    std::lock_guard lk(w->mu);
    View& v = w->view;
    ++v.CheckCount;
    v.LastCheckAt = poll_time;
    v.FailStreak = 0;
    v.LastError.clear();
    v.LastErrorReason.clear();
    v.AnchorName = room->AnchorName;
    v.Title = room->Title;
    v.Cover = room->Cover;
    const bool was_live = v.IsLive;
    went_live = live && !was_live;
    went_offline = !live && was_live;
    live_since = v.LastLiveAt.value_or(SysTime{});
    v.IsLive = live;
    if (live) {
      v.Status = StatusLive;
      if (!was_live) {
        ++v.LiveCount;
        v.LastLiveAt = poll_time;
      }
    } else {
      v.Status = StatusWatching;
      v.RecordSuppressed = false;
    }
    v.UpdatedAt = poll_time;
  }

  // Reconciling first lets a recording that ended while the room is still live be
  // followed by a new one in this same poll.
  ReconcileRecording(w);
  RefreshConversions(w);
  if (went_live) Announce(w, model::kEventLiveStart);
  if (went_offline) AnnounceLiveEnd(w, live_since);

  bool start = false;
  {
    std::lock_guard lk(w->mu);
    const View& v = w->view;
    start = live && v.Enabled && v.Record && !v.Recording && !w->recordBusy && !v.RecordSuppressed;
    if (start) w->recordBusy = true;
  }
  if (start) {
    auto id = deps_.StartRecord
                  ? deps_.StartRecord(ctx, url, quality, cookies, segment_minutes, task_id)
                  : Result<std::string>(Fail(Error::New("未配置录制服务")));
    bool finalize = false;
    {
      std::lock_guard lk(w->mu);
      View& v = w->view;
      w->recordBusy = false;
      if (!id) {
        v.LastError = "自动录制启动失败: " + id.error().Text();
        v.LastErrorReason.clear();
      } else {
        v.Recording = true;
        v.RecordSessionID = *id;
        finalize = !v.Enabled || !v.Record;
      }
      v.UpdatedAt = std::chrono::system_clock::now();
    }
    if (finalize) Go([this, w, sid = *id] { Finalize(w, sid); });
    if (!id) Announce(w, model::kEventRecordError, "自动录制启动失败: " + id.error().Text());
  }

  ReconcileCapture(w, ctx);
  Persist();
  return true;
}

}  // namespace skyvane::watch
