#include "recorder/session.hpp"

namespace skyvane::recorder {

json::value ToJSON(const Segment& s) {
  json::object o;
  o["name"] = s.Name;
  o["size"] = s.Size;
  o["started_at"] = FormatRFC3339Nano(s.StartedAt);
  if (s.EndedAt) o["ended_at"] = FormatRFC3339Nano(*s.EndedAt);
  return o;
}

json::value ToJSON(const SessionData& s) {
  json::object o;
  o["id"] = s.ID;
  o["source"] = s.Source;
  o["room_url"] = s.RoomURL;
  o["quality"] = s.Quality;
  o["anchor_name"] = s.AnchorName;
  o["title"] = s.Title;
  o["status"] = s.Status;
  o["start_time"] = FormatRFC3339Nano(s.StartTime);
  if (s.EndTime) o["end_time"] = FormatRFC3339Nano(*s.EndTime);
  o["bytes"] = s.Bytes;
  json::array segs;
  for (const auto& seg : s.Segments) segs.push_back(ToJSON(seg));
  o["segments"] = std::move(segs);
  if (!s.LastError.empty()) o["last_error"] = s.LastError;
  if (!s.CurrentSegment.empty()) o["current_segment"] = s.CurrentSegment;
  if (s.CurrentBytes != 0) o["current_bytes"] = s.CurrentBytes;
  if (s.CurrentStartedAt) o["current_started_at"] = FormatRFC3339Nano(*s.CurrentStartedAt);
  if (!s.WatchTaskID.empty()) o["watch_task_id"] = s.WatchTaskID;
  return o;
}

Session::Session(Init init)
    : id_(std::move(init.ID)),
      source_(std::move(init.Source)),
      room_url_(std::move(init.RoomURL)),
      quality_(std::move(init.Quality)),
      anchor_name_(std::move(init.AnchorName)),
      title_(std::move(init.Title)),
      watch_task_id_(std::move(init.WatchTaskID)),
      cookies_(std::move(init.Cookies)),
      start_time_(init.StartTime),
      segment_duration_(init.SegmentDuration),
      status_(kStatusRecording) {
  // The session outlives the request that started it: its context hangs off the root.
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
}

SessionData Session::Data() const {
  SessionData d;
  d.ID = id_;
  d.Source = source_;
  d.RoomURL = room_url_;
  d.Quality = quality_;
  d.AnchorName = anchor_name_;
  d.Title = title_;
  d.StartTime = start_time_;
  d.WatchTaskID = watch_task_id_;
  std::lock_guard lk(mu_);
  d.Status = status_;
  d.EndTime = end_time_;
  d.Bytes = bytes_;
  d.Segments = segments_;
  d.LastError = last_error_;
  d.CurrentSegment = current_segment_;
  d.CurrentBytes = current_bytes_;
  d.CurrentStartedAt = current_started_at_;
  return d;
}

Session::StatusView Session::View() const {
  std::lock_guard lk(mu_);
  return {status_, start_time_, end_time_, segments_};
}

std::optional<Session::CurrentView> Session::CurrentSegmentView() const {
  std::lock_guard lk(mu_);
  if (current_segment_.empty()) return std::nullopt;
  return CurrentView{current_segment_, current_started_at_.value_or(SysTime{}), current_bytes_};
}

bool Session::IsActive() const {
  std::lock_guard lk(mu_);
  return status_ == kStatusRecording || status_ == kStatusReconnecting;
}

void Session::FireStop() {
  std::call_once(stop_once_, [&] {
    stop_.Close();
    cancel_();
  });
}

void Session::StopFor(std::string reason) {
  // The reason belongs to whichever stop comes first: a user's stop that wins the race must
  // not end the session as failed with this reason.
  std::call_once(stop_once_, [&] {
    {
      std::lock_guard lk(mu_);
      stop_reason_ = std::move(reason);
    }
    stop_.Close();
    cancel_();
  });
}

void Session::FinishStopped() {
  std::lock_guard lk(mu_);
  end_time_ = std::chrono::system_clock::now();
  if (stop_reason_.empty()) {
    status_ = kStatusStopped;
    return;
  }
  status_ = kStatusFailed;
  last_error_ = stop_reason_;
}

void Session::SetStatus(std::string_view status) {
  std::lock_guard lk(mu_);
  status_ = status;
}

void Session::SetLastError(std::string text) {
  std::lock_guard lk(mu_);
  last_error_ = std::move(text);
}

void Session::SetCurrent(std::string rel, SysTime started) {
  std::lock_guard lk(mu_);
  current_segment_ = std::move(rel);
  current_started_at_ = started;
  current_bytes_ = 0;
}

void Session::OnBytes(std::int64_t total, std::int64_t current) {
  std::lock_guard lk(mu_);
  bytes_ = total;
  current_bytes_ = current;
}

void Session::EndPull(std::int64_t total) {
  std::lock_guard lk(mu_);
  bytes_ = total;
  current_segment_.clear();
  current_bytes_ = 0;
  current_started_at_.reset();
}

void Session::AppendSegments(std::vector<Segment> segs) {
  std::lock_guard lk(mu_);
  for (auto& s : segs) segments_.push_back(std::move(s));
}

void Session::Finish(std::string_view status) {
  std::lock_guard lk(mu_);
  status_ = status;
  end_time_ = std::chrono::system_clock::now();
}

void Session::FailWith(std::string message) {
  std::lock_guard lk(mu_);
  status_ = kStatusFailed;
  last_error_ = std::move(message);
  end_time_ = std::chrono::system_clock::now();
}

}  // namespace skyvane::recorder
