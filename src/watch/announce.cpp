// Events of a task for the notifications: built from the view under the task's mutex,
// handed over outside it (the sink only queues).
#include "watch/manager.hpp"

namespace skyvane::watch {

namespace {

model::NotifyEvent EventOf(const View& v, std::string_view event) {
  model::NotifyEvent ev;
  ev.Event = std::string(event);
  ev.Time = std::chrono::system_clock::now();
  ev.TaskID = v.ID;
  ev.Platform = v.Source;
  ev.RoomURL = v.RoomURL;
  ev.Anchor = v.AnchorName;
  ev.RoomTitle = v.Title;
  ev.Cover = v.Cover;
  ev.TaskEvents = v.NotifyEvents;
  return ev;
}

}  // namespace

void Manager::Announce(const WatchPtr& w, std::string_view event, const std::string& error) {
  if (!deps_.Notify) return;
  model::NotifyEvent ev;
  {
    std::lock_guard lk(w->mu);
    ev = EventOf(w->view, event);
  }
  ev.Error = error;
  deps_.Notify(std::move(ev));
}

void Manager::AnnounceLiveEnd(const WatchPtr& w, SysTime since) {
  if (!deps_.Notify) return;
  model::NotifyEvent ev;
  {
    std::lock_guard lk(w->mu);
    ev = EventOf(w->view, model::kEventLiveEnd);
    // The recordings of this live period: sessions started since it began.
    for (const auto& p : w->view.Products) {
      if (p.StartedAt < since) continue;
      for (const auto& s : p.Segments) {
        std::int64_t dur = 0;
        if (s.EndedAt && *s.EndedAt > s.StartedAt) {
          dur = std::chrono::duration_cast<std::chrono::seconds>(*s.EndedAt - s.StartedAt).count();
        } else if (s.StartedAt != SysTime{} && ev.Time > s.StartedAt) {
          dur = std::chrono::duration_cast<std::chrono::seconds>(ev.Time - s.StartedAt).count();
        }
        ev.Segments.push_back({s.Flv, s.Size, dur});
      }
    }
  }
  if (!ev.Segments.empty()) {
    const std::string& first = ev.Segments.front().Path;
    auto slash = first.rfind('/');
    ev.Dir = slash == std::string::npos ? std::string() : first.substr(0, slash);
  }
  deps_.Notify(std::move(ev));
}

}  // namespace skyvane::watch
