#include "handler/envelope.hpp"

#include "core/strings.hpp"
#include "middleware/request_id.hpp"
#include "model/errors.hpp"
#include "core/log.hpp"
#include "net/outside_failure.hpp"

namespace skyvane::handler {

namespace {

void WriteEnvelope(RequestContext& c, int status, int code, std::string_view message, const json::value* data,
                   std::string_view detail = {}, std::string_view reason = {}) {
  // Written by hand: the key order is part of the contract and this runs on every request.
  std::string body = "{\"code\":";
  body += std::to_string(code);
  body += ",\"message\":";
  json::AppendQuoted(body, message);
  std::string id = requestID(c);
  if (!id.empty()) {
    body += ",\"request_id\":";
    json::AppendQuoted(body, id);
  }
  if (!detail.empty()) {
    body += ",\"detail\":";
    json::AppendQuoted(body, detail);
  }
  if (!reason.empty()) {
    body += ",\"reason\":";
    json::AppendQuoted(body, reason);
  }
  if (data != nullptr && !data->is_null()) {
    body += ",\"data\":";
    json::EncodeTo(body, *data);
  }
  body.push_back('}');
  c.Data(status, "application/json; charset=utf-8", body);
}

}  // namespace

std::string requestID(const RequestContext& c) { return middleware::RequestIDOf(c); }

void OK(RequestContext& c, const json::value& data) { WriteEnvelope(c, 200, 0, "ok", &data); }

void Fail(RequestContext& c, int status, int code, std::string_view message) {
  c.Abort();
  WriteEnvelope(c, status, code, message, nullptr);
}

ErrorAnswer MapError(const Error& err) {
  auto kinded = err.FindKinded();
  // A failed request to a platform is the user's network, proxy or login, not a fault of the
  // link: say which host and what to do. A service that already wrote the sentence into its
  // message keeps its message; the library's text goes to the log only (it may quote an
  // address whose query carries a key).
  if (auto f = net::FindOutsideFailure(err)) {
    std::string sentence = net::OutsideSentence(*f);
    std::string message = kinded && kinded->Text().find(sentence) != std::string::npos ? kinded->Text() : sentence;
    std::string logged = message == err.Text() ? std::string() : err.Text();
    return {422, 4220, std::move(message), std::move(logged), std::string(net::OutsideReason(*f))};
  }
  if (!kinded) return {500, 5000, err.Text()};
  std::string_view kind = kinded->Kind();
  if (kind == KindUnsupported) return {400, 4001, kinded->Text()};
  if (kind == KindInvalidInput) return {400, Is(err, model::ErrNoShareLink) ? 4002 : 4000, kinded->Text()};
  if (kind == KindUpstream) return {422, 4220, kinded->Text()};
  return {500, 5000, kinded->Text()};
}

std::string UserMessage(const Error& err) {
  if (!net::FindOutsideFailure(err)) return err.Text();
  ErrorAnswer a = MapError(err);
  if (!a.logged.empty()) log::Printf("{}", a.logged);
  return a.message;
}

void FailError(RequestContext& c, const Error& err) {
  ErrorAnswer a = MapError(err);
  if (!a.logged.empty()) log::Printf("请求 {} 失败: {}", requestID(c), a.logged);
  c.Abort();
  WriteEnvelope(c, a.status, a.code, a.message, nullptr, {}, a.reason);
}

std::string requestCookie(const RequestContext& c) {
  std::string_view h = TrimSpace(c.Header("X-Live-Cookie"));
  if (!h.empty()) return std::string(h);
  return Trimmed(c.Query("cookie"));
}

std::optional<bool> queryBool(const RequestContext& c, std::string_view key) {
  auto v = c.QueryOpt(key);
  if (!v || v->empty()) return std::nullopt;
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (*v == t) return true;
  }
  for (auto f : kFalse) {
    if (*v == f) return false;
  }
  return std::nullopt;
}

bool AcceptJSONBody(RequestContext& c) {
  if (c.Body().empty()) return true;
  std::string_view type = c.Header("Content-Type");
  type = TrimSpace(type.substr(0, type.find(';')));
  if (EqualFoldASCII(type, "application/json")) return true;
  Fail(c, 415, 4150, "请求体必须是 JSON，请设置 Content-Type: application/json");
  return false;
}

std::optional<json::value> BindJSON(RequestContext& c) {
  if (!AcceptJSONBody(c)) return std::nullopt;
  auto v = json::Decode(c.Body());
  if (!v) {
    Fail(c, 400, 4000, "请求体不是合法 JSON: " + v.error().Text());
    return std::nullopt;
  }
  return std::move(*v);
}

}  // namespace skyvane::handler
