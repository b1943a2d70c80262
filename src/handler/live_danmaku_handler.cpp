#include "handler/live_danmaku_handler.hpp"

#include <optional>

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "handler/live_handler.hpp"
#include "service/danmaku_store_service.hpp"

namespace skyvane::handler {

namespace {

// `file`, or `id` when `file` is blank; answers 400 itself when both are.
std::optional<std::string> FileParam(net::RequestContext& c) {
  std::string file = Trimmed(c.Query("file"));
  if (file.empty()) file = Trimmed(c.Query("id"));
  if (file.empty()) {
    Fail(c, 400, 4000, "file 参数不能为空");
    return std::nullopt;
  }
  return file;
}

}  // namespace

void LiveDanmakuHandler::DanmakuSessions(net::RequestContext& c) {
  std::string room = Trimmed(c.Query("room"));
  auto sessions = store_->Sessions(room, atoiOrZero(c.Query("limit")));
  // The service's error already reads "读取弹幕记录失败: " + cause.
  if (!sessions) return Fail(c, 500, 5000, sessions.error().Text());
  json::array list;
  list.reserve(sessions->size());
  for (const auto& s : *sessions) list.push_back(danmaku::ToJson(s));
  OK(c, json::object{{"total", list.size()}, {"room", room}, {"sessions", std::move(list)}});
}

void LiveDanmakuHandler::DanmakuHistory(net::RequestContext& c) {
  auto file = FileParam(c);
  if (!file) return;
  auto r = store_->History(*file, atoiOrZero(c.Query("offset")), atoiOrZero(c.Query("limit")), splitCSV(c.Query("type")),
                           atoiOrZero(c.Query("min_pay_level")), EqualFoldASCII(c.Query("fans_club"), "true"),
                           EqualFoldASCII(c.Query("noble"), "true"), Trimmed(c.Query("keyword")));
  if (!r) return failDanmaku(c, r.error());
  json::array events;
  events.reserve(r->Events.size());
  for (const auto& e : r->Events) events.push_back(danmaku::ToJson(e));
  OK(c, json::object{{"file", *file},
                     {"total", r->Total},
                     {"matched", r->Matched},
                     {"offset", r->Offset},
                     {"limit", r->Limit},
                     {"events", std::move(events)}});
}

void LiveDanmakuHandler::DanmakuDownload(net::RequestContext& c) {
  auto file = FileParam(c);
  if (!file) return;
  auto resolved = store_->ResolveFile(*file);
  if (!resolved) return failDanmaku(c, resolved.error());
  c.SetHeader("Content-Type", "application/x-ndjson; charset=utf-8");
  c.File(std::move(resolved->file), resolved->name, resolved->name);
}

}  // namespace skyvane::handler
