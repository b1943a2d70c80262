// "sessions.json" under the recording root: the session list as the API shows it, rewritten
// whole (through a temporary file and a rename) when a session starts and when it ends.
// Read back at start-up, a session that was still running had no end: the program died
// under it. It comes back as interrupted, with the segment files it left found on disk
// under the names it gives them and its end taken from the newest of them.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "core/durable_file.hpp"
#include "core/log.hpp"
#include "recorder/manager.hpp"
#include "recorder/naming.hpp"

namespace skyvane::recorder {

namespace {

constexpr std::string_view kStateFile = "sessions.json";
// Ended sessions kept in the file, newest first; running ones are always kept.
constexpr std::size_t kMaxSavedEnded = 200;

const json::value* Member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}
std::string Str(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}
std::int64_t Int(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  if (v && v->is_int64()) return v->get_int64();
  if (v && v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}
std::optional<SysTime> Time(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_string() ? ParseRFC3339(v->get_string()) : std::nullopt;
}

// The inverse of ToJSON(SessionData); nullopt for an entry without an id or start time.
std::optional<SessionData> SessionFrom(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  SessionData d;
  d.ID = Str(o, "id");
  auto start = Time(o, "start_time");
  if (d.ID.empty() || !start) return std::nullopt;
  d.StartTime = *start;
  d.Source = Str(o, "source");
  d.RoomURL = Str(o, "room_url");
  d.Quality = Str(o, "quality");
  d.AnchorName = Str(o, "anchor_name");
  d.Title = Str(o, "title");
  d.Status = Str(o, "status");
  d.EndTime = Time(o, "end_time");
  d.Bytes = Int(o, "bytes");
  if (const auto* segs = Member(o, "segments"); segs && segs->is_array()) {
    for (const auto& s : segs->get_array()) {
      if (!s.is_object()) continue;
      const auto& so = s.get_object();
      d.Segments.push_back({Str(so, "name"), Int(so, "size"), Time(so, "started_at").value_or(d.StartTime),
                            Time(so, "ended_at")});
    }
  }
  d.LastError = Str(o, "last_error");
  d.CurrentSegment = Str(o, "current_segment");
  d.CurrentStartedAt = Time(o, "current_started_at");
  d.WatchTaskID = Str(o, "watch_task_id");
  return d;
}

SysTime StatModTime(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A session the program died under: its segments are those its names lead to on disk
// (a reconnection that wrote nothing skips an index, and at most kMaxReconnects + 1 of
// those come in a row), its end the newest of their modification times. Files that other
// sessions list are theirs (one of the same anchor and title started in the same second).
void MarkInterrupted(SessionData& d, const std::filesystem::path& root, const std::set<std::string>& others) {
  std::set<std::string> known;
  SysTime last = d.StartTime;
  for (const auto& s : d.Segments) {
    known.insert(s.Name);
    last = std::max(last, s.EndedAt.value_or(s.StartedAt));
  }
  auto add = [&](const std::string& rel) {
    struct stat st {};
    if (rel.empty() || ::stat((root / rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (others.contains(rel) && !known.contains(rel)) return true;
    const SysTime mtime = StatModTime(st);
    if (known.insert(rel).second) d.Segments.push_back({rel, static_cast<std::int64_t>(st.st_size), last, mtime});
    last = std::max(last, mtime);
    return true;
  };
  for (int i = 0, misses = 0; misses <= kMaxReconnects + 1; ++i) {
    misses = add(SegmentRelPath(d.Source, d.AnchorName, d.Title, d.StartTime, i)) ? 0 : misses + 1;
  }
  add(d.CurrentSegment);  // a renamed variant, when the session had one open
  d.Bytes = 0;
  for (const auto& s : d.Segments) d.Bytes += s.Size;
  d.Status = kStatusInterrupted;
  d.EndTime = last;
}

}  // namespace

std::shared_ptr<Session> Session::Restore(const SessionData& d) {
  auto s = std::make_shared<Session>(Init{.ID = d.ID,
                                          .Source = d.Source,
                                          .RoomURL = d.RoomURL,
                                          .Quality = d.Quality,
                                          .AnchorName = d.AnchorName,
                                          .Title = d.Title,
                                          .WatchTaskID = d.WatchTaskID,
                                          .Cookies = {},
                                          .StartTime = d.StartTime,
                                          .SegmentDuration = {}});
  s->FireStop();
  std::lock_guard lk(s->mu_);
  s->status_ = d.Status;
  s->end_time_ = d.EndTime;
  s->bytes_ = d.Bytes;
  s->segments_ = d.Segments;
  s->last_error_ = d.LastError;
  return s;
}

void Manager::RestoreSessions() {
  const std::string path = (root_ / kStateFile).string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto parsed = json::Decode(text);
  if (!parsed || !parsed->is_array()) {
    // Only a listing is lost, but it is kept for whoever wants to look.
    auto moved = SetAside(path);
    log::Printf("录制任务列表文件 {} 无法读取，已忽略{}", path, moved ? "并移至 " + *moved : std::string());
    return;
  }
  std::vector<SessionData> saved;
  std::set<std::string> listed;  // every segment a session lists
  for (const auto& entry : parsed->get_array()) {
    auto d = SessionFrom(entry);
    if (!d) continue;
    for (const auto& seg : d->Segments) listed.insert(seg.Name);
    saved.push_back(std::move(*d));
  }
  std::vector<SessionPtr> restored;
  int interrupted = 0;
  for (auto& d : saved) {
    if (!d.EndTime || d.Status == kStatusRecording || d.Status == kStatusReconnecting) {
      MarkInterrupted(d, root_, listed);
      ++interrupted;
    }
    d.CurrentSegment.clear();
    d.CurrentBytes = 0;
    d.CurrentStartedAt.reset();
    restored.push_back(Session::Restore(d));
  }
  {
    std::lock_guard lk(mu_);
    for (const auto& s : restored) sessions_.emplace(s->ID(), s);
  }
  {
    std::lock_guard lk(state_mu_);
    tracked_ = restored;
  }
  if (interrupted > 0) {
    log::Printf("上次退出时有 {} 个录制任务未结束，已标记为中断", interrupted);
    SaveSessions();
  }
}

void Manager::Track(const SessionPtr& s) {
  {
    std::lock_guard lk(state_mu_);
    tracked_.push_back(s);
  }
  SaveSessions();
}

void Manager::SaveSessions() {
  std::lock_guard lk(state_mu_);
  std::vector<std::pair<SessionPtr, SessionData>> all;
  all.reserve(tracked_.size());
  for (const auto& s : tracked_) all.emplace_back(s, s->Data());
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second.StartTime > b.second.StartTime;
  });
  std::vector<SessionPtr> kept;
  json::array list;
  std::size_t ended = 0;
  for (const auto& [s, d] : all) {
    const bool running = !d.EndTime;
    if (!running && ++ended > kMaxSavedEnded) continue;
    kept.push_back(s);
    list.push_back(ToJSON(d));
  }
  tracked_ = std::move(kept);
  const std::string path = (root_ / kStateFile).string();
  if (auto r = WriteFileAtomic(path, json::Encode(json::value(std::move(list))), 0600); !r)
    log::Printf("保存录制任务列表失败: {}", r.error().Text());
}

}  // namespace skyvane::recorder
