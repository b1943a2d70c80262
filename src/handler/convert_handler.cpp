#include "handler/convert_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "service/convert_service.hpp"

namespace skyvane::handler {

namespace {

struct flv2mp4Request {
  std::string path;
  std::string mode;
  bool delete_source = false;
};

std::string_view jsonKindName(const json::value& v) {
  if (v.is_string()) return "string";
  if (v.is_bool()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "number";
}

// Fills the request from a decoded body the way a typed decoder would: keys match in any
// letter case, null leaves a field alone, a value of the wrong type is an error.
std::optional<std::string> decodeRequest(const json::value& body, flv2mp4Request& req) {
  if (body.is_null()) return std::nullopt;
  if (!body.is_object()) return fmt::format("json: cannot unmarshal {} into request body", jsonKindName(body));
  for (const auto& kv : body.get_object()) {
    const json::value& v = kv.value();
    if (v.is_null()) continue;
    std::string_view key = kv.key();
    if (EqualFoldASCII(key, "path") || EqualFoldASCII(key, "mode")) {
      if (!v.is_string()) {
        return fmt::format("json: cannot unmarshal {} into field {} of type string", jsonKindName(v), ToLowerASCII(key));
      }
      (EqualFoldASCII(key, "path") ? req.path : req.mode) = std::string(v.get_string());
    } else if (EqualFoldASCII(key, "delete_source")) {
      if (!v.is_bool()) return fmt::format("json: cannot unmarshal {} into field delete_source of type bool", jsonKindName(v));
      req.delete_source = v.get_bool();
    }
  }
  return std::nullopt;
}

}  // namespace

void ConvertHandler::FLV2MP4(net::RequestContext& c) {
  flv2mp4Request req;
  if (c.Req().content_length.value_or(0) > 0) {
    auto body = BindJSON(c);
    if (!body) return;
    if (auto bad = decodeRequest(*body, req)) return Fail(c, 400, 4000, "请求体不是合法 JSON: " + *bad);
  }
  if (TrimSpace(req.path).empty()) req.path = c.Query("path");
  if (std::string q = Trimmed(c.Query("mode")); !q.empty()) req.mode = std::move(q);
  if (TrimSpace(req.mode).empty()) req.mode = "copy";
  if (std::string v = c.Query("delete_source"); !v.empty()) {
    req.delete_source = v == "1" || EqualFoldASCII(v, "true");
  }
  auto job = svc_->Start(req.path, req.mode, req.delete_source);
  if (!job) return FailError(c, job.error());
  OK(c, service::ToJson(*job));
}

void ConvertHandler::List(net::RequestContext& c) {
  auto jobs = svc_->List();
  json::array list;
  list.reserve(jobs.size());
  for (const auto& j : jobs) list.push_back(service::ToJson(j));
  OK(c, json::object{{"total", static_cast<std::int64_t>(jobs.size())},
                     {"active", svc_->ActiveCount()},
                     {"max_concurrent", svc_->MaxConcurrent()},
                     {"jobs", std::move(list)}});
}

void ConvertHandler::Get(net::RequestContext& c) {
  auto job = svc_->Get(TrimSpace(c.Query("id")));
  if (!job) return FailError(c, job.error());
  OK(c, service::ToJson(*job));
}

}  // namespace skyvane::handler
