// The task's recording: noticing that a session ended, collecting its segments into the
// task's products, stopping it on disable or removal, and the user's stop.
#include <algorithm>

#include "core/strings.hpp"
#include "watch/manager.hpp"

namespace skyvane::watch {

namespace {

std::string SlashPath(std::string_view p) {
  std::string s = Trimmed(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

void Manager::ReconcileRecording(const WatchPtr& w) {
  std::string sid;
  {
    std::lock_guard lk(w->mu);
    sid = w->view.RecordSessionID;
  }
  if (sid.empty()) return;
  // Asked before the harvest: a session that ends between the two is still running when
  // asked, so the next poll harvests its final state instead of losing it.
  const bool active = deps_.RecordActive && deps_.RecordActive(sid);
  Harvest(w, sid);
  if (active) return;
  bool unexpected = false;
  {
    std::lock_guard lk(w->mu);
    if (w->view.RecordSessionID == sid) {
      w->view.RecordSessionID.clear();
      w->view.Recording = false;
      // Ended while the room is still live and nobody stopped it.
      unexpected = w->view.IsLive && w->view.Enabled && w->view.Record && !w->view.RecordSuppressed;
    }
  }
  if (!unexpected) return;
  // A session that failed (the disk filled up, the stream could not be fetched again) says
  // why: the task shows it until the next check.
  std::string why;
  if (deps_.RecordSession) {
    if (auto snap = deps_.RecordSession(sid)) why = snap->Error;
  }
  if (!why.empty()) {
    {
      std::lock_guard lk(w->mu);
      w->view.LastError = why;
      w->view.LastErrorReason.clear();
      w->view.UpdatedAt = std::chrono::system_clock::now();
    }
    Announce(w, model::kEventRecordError, "录制意外结束: " + why);
    return;
  }
  Announce(w, model::kEventRecordError, "录制意外结束，将在下次检查时重新开始");
}

void Manager::Harvest(const WatchPtr& w, const std::string& session_id) {
  if (!deps_.RecordSession) return;
  auto snap = deps_.RecordSession(session_id);
  if (!snap) return;
  std::vector<SegmentSnapshot> segs = snap->Segments;
  if (snap->Current) segs.push_back(*snap->Current);
  if (segs.empty()) return;

  std::lock_guard lk(w->mu);
  auto& products = w->view.Products;
  auto it = std::find_if(products.begin(), products.end(),
                         [&](const Product& p) { return p.SessionID == session_id; });
  if (it == products.end()) {
    products.push_back(Product{.SessionID = session_id, .StartedAt = snap->StartTime});
    it = products.end() - 1;
  }
  Product& p = *it;
  if (p.StartedAt == SysTime{}) p.StartedAt = snap->StartTime;
  if (snap->EndTime) p.EndedAt = snap->EndTime;
  for (const auto& s : segs) {
    std::string flv = SlashPath(s.Rel);
    if (flv.empty()) continue;
    auto seg = std::find_if(p.Segments.begin(), p.Segments.end(),
                            [&](const ProductSegment& x) { return x.Flv == flv; });
    if (seg != p.Segments.end()) {
      if (!seg->EndedAt) {
        // Still being written when last seen: its size and end follow the recorder.
        seg->Size = s.Size;
        if (s.EndedAt) seg->EndedAt = s.EndedAt;
      } else if (seg->Size == 0) {
        seg->Size = s.Size;
      }
      continue;
    }
    ProductSegment n;
    n.Flv = flv;
    n.Mp4 = Mp4Path(flv);
    n.Size = s.Size;
    n.StartedAt = s.StartedAt;
    n.EndedAt = s.EndedAt;
    n.ConvertStatus = ConvertWaiting;
    p.Segments.push_back(std::move(n));
  }
  w->view.UpdatedAt = std::chrono::system_clock::now();
}

void Manager::Finalize(const WatchPtr& w, const std::string& session_id) {
  if (!deps_.StopRecord) return;
  deps_.StopRecord(session_id);
  const auto until = Clock::now() + timings_.FinalizeWait;
  while (deps_.RecordActive && deps_.RecordActive(session_id) && Clock::now() < until) {
    if (!life_.Sleep(timings_.FinalizePoll)) break;
  }
  Harvest(w, session_id);
  {
    std::lock_guard lk(w->mu);
    if (w->view.RecordSessionID == session_id) {
      w->view.RecordSessionID.clear();
      w->view.Recording = false;
    }
  }
  RefreshConversions(w);
  Persist();
}

void Manager::ShutdownRecording(const WatchPtr& w) {
  // A start in flight is waited for, so that a session started just before a disable is
  // still stopped.
  const auto until = Clock::now() + timings_.ShutdownWait;
  while (Clock::now() < until) {
    std::string sid;
    bool busy;
    {
      std::lock_guard lk(w->mu);
      sid = w->view.RecordSessionID;
      busy = w->recordBusy;
    }
    if (!sid.empty()) {
      Finalize(w, sid);
      return;
    }
    if (!busy) return;
    if (!life_.Sleep(timings_.ShutdownPoll)) return;
  }
}

void Manager::MarkSessionUserStopped(const std::string& task_id, const std::string& session_id) {
  WatchPtr w = Find(task_id);
  if (!w) return;
  std::lock_guard lk(w->mu);
  if (!w->view.RecordSessionID.empty() && w->view.RecordSessionID != session_id) return;
  w->view.RecordSuppressed = true;
  w->view.UpdatedAt = std::chrono::system_clock::now();
}

}  // namespace skyvane::watch
