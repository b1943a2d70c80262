// JSON form of the task records. Keys and their order are what the API and the state file
// have always used; optional times and empty texts marked so are left out. The state file
// is written by state_encoder.cpp with the same members; this reads it back.
#include "watch/model.hpp"

namespace skyvane::watch {

namespace {

void PutTime(json::object& o, std::string_view key, const std::optional<SysTime>& t) {
  if (t) o[key] = FormatRFC3339Nano(*t);
}

json::object SegmentJSON(const ProductSegment& s) {
  json::object o;
  o["flv"] = s.Flv;
  o["mp4"] = s.Mp4;
  o["size"] = s.Size;
  o["started_at"] = FormatRFC3339Nano(s.StartedAt);
  PutTime(o, "ended_at", s.EndedAt);
  o["convert_status"] = s.ConvertStatus;
  if (!s.ConvertJobID.empty()) o["convert_job_id"] = s.ConvertJobID;
  if (!s.ConvertError.empty()) o["convert_error"] = s.ConvertError;
  if (s.OutputSize != 0) o["output_size"] = s.OutputSize;
  return o;
}

json::object ProductJSON(const Product& p) {
  json::object o;
  o["session_id"] = p.SessionID;
  o["started_at"] = FormatRFC3339Nano(p.StartedAt);
  PutTime(o, "ended_at", p.EndedAt);
  json::array segs;
  for (const auto& s : p.Segments) segs.push_back(SegmentJSON(s));
  o["segments"] = std::move(segs);
  return o;
}

// Lenient readers: a missing member or one of another type leaves the zero value.
const json::value* Member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}
std::string Str(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}
bool Bool(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_bool() && v->get_bool();
}
std::int64_t Int(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
  return 0;
}
std::optional<SysTime> OptTime(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return ParseRFC3339(v->get_string());
}
SysTime Time(const json::object& o, std::string_view key) { return OptTime(o, key).value_or(SysTime{}); }
const json::array* Array(const json::object& o, std::string_view key) {
  const auto* v = Member(o, key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

ProductSegment SegmentFrom(const json::object& o) {
  ProductSegment s;
  s.Flv = Str(o, "flv");
  s.Mp4 = Str(o, "mp4");
  s.Size = Int(o, "size");
  s.StartedAt = Time(o, "started_at");
  s.EndedAt = OptTime(o, "ended_at");
  s.ConvertStatus = Str(o, "convert_status");
  s.ConvertJobID = Str(o, "convert_job_id");
  s.ConvertError = Str(o, "convert_error");
  s.OutputSize = Int(o, "output_size");
  return s;
}

Product ProductFrom(const json::object& o) {
  Product p;
  p.SessionID = Str(o, "session_id");
  p.StartedAt = Time(o, "started_at");
  p.EndedAt = OptTime(o, "ended_at");
  if (const auto* segs = Array(o, "segments"))
    for (const auto& s : *segs)
      if (s.is_object()) p.Segments.push_back(SegmentFrom(s.get_object()));
  return p;
}

}  // namespace

json::object ToJSON(const View& v) {
  json::object o;
  o["id"] = v.ID;
  o["room_url"] = v.RoomURL;
  o["source"] = v.Source;
  o["quality"] = v.Quality;
  o["record"] = v.Record;
  o["danmaku"] = v.Danmaku;
  o["interval"] = v.Interval;
  o["segment_minutes"] = v.SegmentMinutes;
  if (!v.NotifyEvents.empty()) {
    json::array events;
    for (const auto& e : v.NotifyEvents) events.emplace_back(e);
    o["notify_events"] = std::move(events);
  }
  o["enabled"] = v.Enabled;
  o["status"] = v.Status;
  o["is_live"] = v.IsLive;
  o["anchor_name"] = v.AnchorName;
  o["title"] = v.Title;
  o["cover"] = v.Cover;
  o["created_at"] = FormatRFC3339Nano(v.CreatedAt);
  o["updated_at"] = FormatRFC3339Nano(v.UpdatedAt);
  PutTime(o, "last_check_at", v.LastCheckAt);
  o["check_count"] = v.CheckCount;
  o["live_count"] = v.LiveCount;
  PutTime(o, "last_live_at", v.LastLiveAt);
  o["fail_streak"] = v.FailStreak;
  if (!v.LastError.empty()) o["last_error"] = v.LastError;
  if (!v.LastErrorReason.empty()) o["last_error_reason"] = v.LastErrorReason;
  o["recording"] = v.Recording;
  o["record_session_id"] = v.RecordSessionID;
  o["record_suppressed"] = v.RecordSuppressed;
  o["danmaku_active"] = v.DanmakuActive;
  o["danmaku_file"] = v.DanmakuFile;
  json::object stats;
  for (const auto& [type, n] : v.DanmakuStats) stats[type] = n;
  o["danmaku_stats"] = std::move(stats);
  json::array recent;
  for (const auto& ev : v.DanmakuRecent) recent.push_back(danmaku::ToJson(ev));
  o["danmaku_recent"] = std::move(recent);
  json::array products;
  for (const auto& p : v.Products) products.push_back(ProductJSON(p));
  o["products"] = std::move(products);
  json::array archives;
  for (const auto& a : v.DanmakuArchives)
    archives.push_back(json::object{{"file", a.File}, {"started_at", FormatRFC3339Nano(a.StartedAt)}});
  o["danmaku_archives"] = std::move(archives);
  return o;
}

Result<StoredTask> FromStateJSON(const json::value& val) {
  if (!val.is_object()) return Fail(Error::New("监听任务条目不是 JSON 对象"));
  const auto& o = val.get_object();
  StoredTask t;
  View& v = t.view;
  v.ID = Str(o, "id");
  v.RoomURL = Str(o, "room_url");
  v.Source = Str(o, "source");
  v.Quality = Str(o, "quality");
  v.Record = Bool(o, "record");
  v.Danmaku = Bool(o, "danmaku");
  v.Interval = Int(o, "interval");
  v.SegmentMinutes = Int(o, "segment_minutes");
  if (auto it = o.find("notify_events"); it != o.end() && it->value().is_array()) {
    for (const auto& e : it->value().get_array())
      if (e.is_string()) v.NotifyEvents.emplace_back(e.get_string());
  }
  v.Enabled = Bool(o, "enabled");
  v.Status = Str(o, "status");
  v.IsLive = Bool(o, "is_live");
  v.AnchorName = Str(o, "anchor_name");
  v.Title = Str(o, "title");
  v.Cover = Str(o, "cover");
  v.CreatedAt = Time(o, "created_at");
  v.UpdatedAt = Time(o, "updated_at");
  v.LastCheckAt = OptTime(o, "last_check_at");
  v.CheckCount = Int(o, "check_count");
  v.LiveCount = Int(o, "live_count");
  v.LastLiveAt = OptTime(o, "last_live_at");
  v.FailStreak = Int(o, "fail_streak");
  v.LastError = Str(o, "last_error");
  v.LastErrorReason = Str(o, "last_error_reason");
  v.Recording = Bool(o, "recording");
  v.RecordSessionID = Str(o, "record_session_id");
  v.RecordSuppressed = Bool(o, "record_suppressed");
  v.DanmakuActive = Bool(o, "danmaku_active");
  v.DanmakuFile = Str(o, "danmaku_file");
  if (const auto* stats = Member(o, "danmaku_stats"); stats && stats->is_object())
    for (const auto& kv : stats->get_object()) v.DanmakuStats[std::string(kv.key())] = Int(stats->get_object(), kv.key());
  if (const auto* recent = Array(o, "danmaku_recent"))
    for (const auto& e : *recent)
      if (auto ev = danmaku::DecodeEvent(json::Encode(e))) v.DanmakuRecent.push_back(std::move(*ev));
  if (const auto* products = Array(o, "products"))
    for (const auto& p : *products)
      if (p.is_object()) v.Products.push_back(ProductFrom(p.get_object()));
  if (const auto* archives = Array(o, "danmaku_archives"))
    for (const auto& a : *archives)
      if (a.is_object()) v.DanmakuArchives.push_back({Str(a.get_object(), "file"), Time(a.get_object(), "started_at")});
  t.cookies = Str(o, "cookies");
  return t;
}

}  // namespace skyvane::watch
