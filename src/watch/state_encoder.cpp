// Members, order and omissions mirror ToJSON in model_json.cpp; the state file test compares
// the two on views that exercise every omission and escape.
#include "watch/state_encoder.hpp"

#include "core/json_writer.hpp"

namespace skyvane::watch {

namespace {

void OptTimeField(json::Writer& w, std::string_view key, const std::optional<SysTime>& t) {
  if (t) w.Key(key).Time(*t);
}

void NonEmpty(json::Writer& w, std::string_view key, const std::string& s) {
  if (!s.empty()) w.Key(key).String(s);
}

void WriteSegment(json::Writer& w, const ProductSegment& s) {
  w.BeginObject();
  w.Key("flv").String(s.Flv);
  w.Key("mp4").String(s.Mp4);
  w.Key("size").Int(s.Size);
  w.Key("started_at").Time(s.StartedAt);
  OptTimeField(w, "ended_at", s.EndedAt);
  w.Key("convert_status").String(s.ConvertStatus);
  NonEmpty(w, "convert_job_id", s.ConvertJobID);
  NonEmpty(w, "convert_error", s.ConvertError);
  if (s.OutputSize != 0) w.Key("output_size").Int(s.OutputSize);
  w.EndObject();
}

void WriteProduct(json::Writer& w, const Product& p) {
  w.BeginObject();
  w.Key("session_id").String(p.SessionID);
  w.Key("started_at").Time(p.StartedAt);
  OptTimeField(w, "ended_at", p.EndedAt);
  w.Key("segments").BeginArray();
  for (const auto& s : p.Segments) WriteSegment(w, s);
  w.EndArray();
  w.EndObject();
}

void WriteTask(json::Writer& w, const View& v, const std::string& cookies) {
  w.BeginObject();
  w.Key("id").String(v.ID);
  w.Key("room_url").String(v.RoomURL);
  w.Key("source").String(v.Source);
  w.Key("quality").String(v.Quality);
  w.Key("record").Bool(v.Record);
  w.Key("danmaku").Bool(v.Danmaku);
  w.Key("interval").Int(v.Interval);
  w.Key("segment_minutes").Int(v.SegmentMinutes);
  if (!v.NotifyEvents.empty()) {
    w.Key("notify_events").BeginArray();
    for (const auto& e : v.NotifyEvents) w.String(e);
    w.EndArray();
  }
  w.Key("enabled").Bool(v.Enabled);
  w.Key("status").String(v.Status);
  w.Key("is_live").Bool(v.IsLive);
  w.Key("anchor_name").String(v.AnchorName);
  w.Key("title").String(v.Title);
  w.Key("cover").String(v.Cover);
  w.Key("created_at").Time(v.CreatedAt);
  w.Key("updated_at").Time(v.UpdatedAt);
  OptTimeField(w, "last_check_at", v.LastCheckAt);
  w.Key("check_count").Int(v.CheckCount);
  w.Key("live_count").Int(v.LiveCount);
  OptTimeField(w, "last_live_at", v.LastLiveAt);
  w.Key("fail_streak").Int(v.FailStreak);
  NonEmpty(w, "last_error", v.LastError);
  w.Key("recording").Bool(v.Recording);
  w.Key("record_session_id").String(v.RecordSessionID);
  w.Key("record_suppressed").Bool(v.RecordSuppressed);
  w.Key("danmaku_active").Bool(v.DanmakuActive);
  w.Key("danmaku_file").String(v.DanmakuFile);
  w.Key("danmaku_stats").BeginObject();
  for (const auto& [type, n] : v.DanmakuStats) w.Key(type).Int(n);
  w.EndObject();
  w.Key("danmaku_recent").BeginArray();
  for (const auto& ev : v.DanmakuRecent) danmaku::WriteEvent(w, ev);
  w.EndArray();
  w.Key("products").BeginArray();
  for (const auto& p : v.Products) WriteProduct(w, p);
  w.EndArray();
  w.Key("danmaku_archives").BeginArray();
  for (const auto& a : v.DanmakuArchives) {
    w.BeginObject();
    w.Key("file").String(a.File);
    w.Key("started_at").Time(a.StartedAt);
    w.EndObject();
  }
  w.EndArray();
  NonEmpty(w, "cookies", cookies);
  w.EndObject();
}

// A generous guess at the encoded size, so that the text is built without regrowing.
std::size_t EstimateSize(std::span<const StoredTask> tasks) {
  std::size_t n = 16;
  for (const auto& t : tasks) {
    n += 1536 + t.cookies.size() + t.view.DanmakuRecent.size() * 512 + t.view.DanmakuArchives.size() * 160;
    for (const auto& p : t.view.Products) {
      n += 256;
      for (const auto& s : p.Segments) n += 384 + s.Flv.size() + s.Mp4.size() + s.ConvertError.size();
    }
  }
  return n;
}

}  // namespace

void EncodeStateFile(std::string& out, std::span<const StoredTask> tasks) {
  out.clear();
  out.reserve(EstimateSize(tasks));
  json::Writer w(out, "  ");
  w.BeginArray();
  for (const auto& t : tasks) WriteTask(w, t.view, t.cookies);
  w.EndArray();
}

std::string EncodeStateFile(std::span<const StoredTask> tasks) {
  std::string out;
  EncodeStateFile(out, tasks);
  return out;
}

}  // namespace skyvane::watch
