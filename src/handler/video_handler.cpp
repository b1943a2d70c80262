#include "handler/video_handler.hpp"

#include <map>
#include <optional>

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "service/parse_platforms.hpp"

namespace skyvane::handler {

namespace {

// The string members of a JSON object body; nullopt when the body is not such an object
// (a member of another type, apart from null, makes it unreadable too).
std::optional<std::map<std::string, std::string>> StringFields(std::string_view body,
                                                                std::initializer_list<std::string_view> keys) {
  auto v = json::Decode(body);
  if (!v || !v->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto key : keys) {
    const json::value* f = v->as_object().if_contains(key);
    if (f == nullptr || f->is_null()) continue;
    if (!f->is_string()) return std::nullopt;
    out[std::string(key)] = std::string(f->get_string());
  }
  return out;
}

}  // namespace

void VideoHandler::Parse(net::RequestContext& c) {
  std::string url = Trimmed(c.Query("url"));
  if (url.empty() && c.Method() == "POST") {
    if (!AcceptJSONBody(c)) return;
    auto body = StringFields(c.Body(), {"url"});
    if (!body) return Fail(c, 400, 4000, "请求体必须是 JSON 且包含 url 字段");
    url = Trimmed((*body)["url"]);
  }
  auto result = svc_->ParseShare(c.Ctx(), url);
  if (!result) return FailError(c, result.error());
  OK(c, model::ToJSON(*result));
}

void VideoHandler::ParseByID(net::RequestContext& c) {
  std::string source = Trimmed(c.Query("source"));
  std::string id = Trimmed(c.Query("id"));
  if (c.Method() == "POST") {
    if (!AcceptJSONBody(c)) return;
    auto body = StringFields(c.Body(), {"source", "id"});
    if (!body) return Fail(c, 400, 4000, "请求体必须是 JSON 且包含 source、id 字段");
    if (source.empty()) source = Trimmed((*body)["source"]);
    if (id.empty()) id = Trimmed((*body)["id"]);
  }
  auto result = svc_->ParseByID(c.Ctx(), source, id);
  if (!result) return FailError(c, result.error());
  OK(c, model::ToJSON(*result));
}

void VideoHandler::ParseShareCompat(net::RequestContext& c) {
  auto info = svc_->ParseShareCompat(c.Ctx(), c.Query("url"));
  if (!info) {
    c.JSON(400, json::object{{"error", info.error().Text()}});
    return;
  }
  c.JSON(200, shortvideo::ToJSON(*info));
}

void PlatformHandler::List(net::RequestContext& c) {
  json::array rows;
  for (const auto& p : service::ShortVideoPlatforms()) rows.push_back(model::ToJSON(p));
  OK(c, json::object{{"total", rows.size()}, {"platforms", std::move(rows)}});
}

}  // namespace skyvane::handler
