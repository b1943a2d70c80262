#include "handler/watch_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "model/notify_event.hpp"
#include "notify/channel.hpp"
#include "service/watch_service.hpp"

namespace skyvane::handler {

namespace {

constexpr std::string_view kBadBody = "请求体不是合法 JSON: ";
constexpr std::string_view kNDJSON = "application/x-ndjson; charset=utf-8";

// The members of a request body, each absent unless present with the right type.
struct BodyFields {
  std::optional<std::string> id, url, quality;
  std::optional<bool> enabled, record, danmaku;
  std::optional<std::int64_t> interval, segmentMinutes;
  std::optional<std::vector<std::string>> notifyEvents;
};

// Reads the body when there is one. A body that does not parse, or a member of the wrong
// type, answers 400 and gives nullopt.
std::optional<BodyFields> ReadBody(RequestContext& c) {
  BodyFields f;
  if (c.Body().empty()) return f;
  auto body = BindJSON(c);
  if (!body) return std::nullopt;
  if (!body->is_object()) {
    Fail(c, 400, 4000, std::string(kBadBody) + "请求体必须是 JSON 对象");
    return std::nullopt;
  }
  const auto& o = body->get_object();
  std::string bad;
  auto str = [&](std::string_view key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return;
    if (it->value().is_string()) out = std::string(it->value().get_string());
    else if (bad.empty()) bad = std::string(key) + " 必须是字符串";
  };
  auto boolean = [&](std::string_view key, std::optional<bool>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return;
    if (it->value().is_bool()) out = it->value().get_bool();
    else if (bad.empty()) bad = std::string(key) + " 必须是布尔值";
  };
  auto integer = [&](std::string_view key, std::optional<std::int64_t>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return;
    if (it->value().is_int64()) out = it->value().get_int64();
    else if (it->value().is_uint64() && it->value().get_uint64() <= INT64_MAX)
      out = static_cast<std::int64_t>(it->value().get_uint64());
    else if (bad.empty()) bad = std::string(key) + " 必须是整数";
  };
  str("id", f.id);
  str("url", f.url);
  str("quality", f.quality);
  boolean("enabled", f.enabled);
  boolean("record", f.record);
  boolean("danmaku", f.danmaku);
  integer("interval", f.interval);
  integer("segment_minutes", f.segmentMinutes);
  if (auto it = o.find("notify_events"); it != o.end() && !it->value().is_null()) {
    std::vector<std::string> events;
    if (!it->value().is_array()) {
      if (bad.empty()) bad = "notify_events 必须是字符串数组";
    } else {
      for (const auto& e : it->value().get_array()) {
        if (!e.is_string()) {
          if (bad.empty()) bad = "notify_events 必须是字符串数组";
          break;
        }
        std::string name(e.get_string());
        // The disk is no one task's: channels choose it.
        if (name == model::kEventDiskLow) {
          Fail(c, 400, 4000, "通知事件 " + name + " 不属于单个监听任务，请在通知渠道的事件中选择");
          return std::nullopt;
        }
        if (!notify::KnownEvent(name)) {
          Fail(c, 400, 4000, "未知的通知事件: " + name);
          return std::nullopt;
        }
        events.push_back(std::move(name));
      }
    }
    f.notifyEvents = std::move(events);
  }
  if (!bad.empty()) {
    Fail(c, 400, 4000, std::string(kBadBody) + bad);
    return std::nullopt;
  }
  return f;
}

// The id of remove and check: the body's (which may not even parse), else the query's.
std::string LenientID(const RequestContext& c) {
  std::string id;
  if (!c.Body().empty()) {
    if (auto body = json::Decode(c.Body()); body && body->is_object()) {
      auto it = body->get_object().find("id");
      if (it != body->get_object().end() && it->value().is_string()) id = std::string(it->value().get_string());
    }
  }
  if (TrimSpace(id).empty()) id = c.Query("id");
  return id;
}

std::optional<std::int64_t> QueryInt(const RequestContext& c, std::string_view key) {
  return ParseInt64(c.Query(key));
}

void SendDanmakuFile(RequestContext& c, watch::Manager::ResolvedFile& f) {
  c.SetHeader("Content-Type", std::string(kNDJSON));
  c.File(std::move(f.file), f.abs, f.abs.filename().string());
}

}  // namespace

void WatchHandler::List(net::RequestContext& c) {
  auto views = svc_->List();
  std::int64_t enabled = 0, watching = 0, live = 0;
  json::array items;
  items.reserve(views.size());
  for (const auto& v : views) {
    if (v.Enabled) ++enabled;
    if (v.Status == watch::StatusWatching) ++watching;
    if (v.Status == watch::StatusLive) ++live;
    items.push_back(watch::ToJSON(v));
  }
  OK(c, json::object{{"total", static_cast<std::int64_t>(views.size())},
                     {"enabled", enabled},
                     {"watching", watching},
                     {"live", live},
                     {"max_tasks", svc_->MaxTasks()},
                     {"default_interval", svc_->DefaultInterval()},
                     {"items", std::move(items)}});
}

void WatchHandler::Add(net::RequestContext& c) {
  auto body = ReadBody(c);
  if (!body) return;
  std::string url = body->url.value_or("");
  if (TrimSpace(url).empty()) url = c.Query("url");
  std::string quality = body->quality.value_or("");
  if (TrimSpace(quality).empty()) quality = c.QueryOpt("quality").value_or("OD");
  std::optional<bool> record = body->record ? body->record : queryBool(c, "record");
  std::optional<bool> danmaku = body->danmaku ? body->danmaku : queryBool(c, "danmaku");
  std::int64_t interval = body->interval.value_or(0);
  if (interval < 1) interval = QueryInt(c, "interval").value_or(0);
  std::int64_t minutes = body->segmentMinutes.value_or(0);
  if (minutes < 1) minutes = QueryInt(c, "segment_minutes").value_or(0);
  const std::string cookie = Trimmed(requestCookie(c));
  auto v = svc_->Add(url, quality, record.value_or(true), danmaku.value_or(false), interval, minutes, cookie);
  if (!v) return FailError(c, v.error());
  if (body->notifyEvents && !body->notifyEvents->empty()) {
    watch::UpdateOptions o;
    o.NotifyEvents = body->notifyEvents;
    if (auto u = svc_->Update(v->ID, o); u) v = std::move(u);
  }
  OK(c, watch::ToJSON(*v));
}

void WatchHandler::Update(net::RequestContext& c) {
  auto body = ReadBody(c);
  if (!body) return;
  std::string id = body->id.value_or("");
  if (TrimSpace(id).empty()) id = c.Query("id");
  watch::UpdateOptions o;
  o.Enabled = body->enabled ? body->enabled : queryBool(c, "enabled");
  o.Record = body->record ? body->record : queryBool(c, "record");
  o.Danmaku = body->danmaku ? body->danmaku : queryBool(c, "danmaku");
  o.Quality = body->quality;
  if (!o.Quality) {
    std::string q = c.Query("quality");
    if (!TrimSpace(q).empty()) o.Quality = q;
  }
  o.Interval = body->interval ? body->interval : QueryInt(c, "interval");
  o.SegmentMinutes = body->segmentMinutes ? body->segmentMinutes : QueryInt(c, "segment_minutes");
  o.NotifyEvents = body->notifyEvents;
  auto v = svc_->Update(id, o);
  if (!v) return FailError(c, v.error());
  OK(c, watch::ToJSON(*v));
}

void WatchHandler::Remove(net::RequestContext& c) {
  if (!AcceptJSONBody(c)) return;
  const std::string id = LenientID(c);
  if (auto r = svc_->Remove(id); !r) return FailError(c, r.error());
  OK(c, json::object{{"id", id}});
}

void WatchHandler::Check(net::RequestContext& c) {
  if (!AcceptJSONBody(c)) return;
  auto v = svc_->CheckNow(LenientID(c));
  if (!v) return FailError(c, v.error());
  OK(c, watch::ToJSON(*v));
}

void WatchHandler::DanmakuDownload(net::RequestContext& c) {
  auto f = svc_->ResolveDanmakuFile(Trimmed(c.Query("id")));
  if (!f) return FailError(c, f.error());
  SendDanmakuFile(c, *f);
}

void WatchHandler::DanmakuHistory(net::RequestContext& c) {
  auto f = svc_->ResolveArchiveFile(Trimmed(c.Query("id")), Trimmed(c.Query("file")));
  if (!f) return FailError(c, f.error());
  SendDanmakuFile(c, *f);
}

}  // namespace skyvane::handler
