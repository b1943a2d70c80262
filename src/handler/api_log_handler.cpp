#include "handler/api_log_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "service/api_log_service.hpp"

namespace skyvane::handler {

namespace {

constexpr std::string_view kNotFound = "调用日志不存在";

// A positive integer query value: nullopt when absent or not a number (use the default),
// 0 when it parsed but is not positive (reject).
std::optional<std::int64_t> PositiveQueryInt(const net::RequestContext& c, std::string_view key) {
  auto v = ParseInt64(TrimSpace(c.Query(key)));
  if (!v) return std::nullopt;
  return *v > 0 ? *v : 0;
}

}  // namespace

void APILogHandler::List(net::RequestContext& c) {
  service::APILogQuery q;
  q.Method = c.Query("method");
  q.Path = c.Query("path");
  q.RequestID = c.Query("request_id");
  q.Q = c.Query("q");
  if (std::string status = c.Query("status"); !status.empty()) {
    auto s = ParseInt64(TrimSpace(status));
    if (!s || *s <= 0) return Fail(c, 400, 4000, "status 必须是正整数 HTTP 状态码");
    q.Status = *s;
  }
  std::int64_t page = PositiveQueryInt(c, "page").value_or(1);
  if (page == 0) return Fail(c, 400, 4000, "page 必须是正整数");
  std::int64_t page_size = PositiveQueryInt(c, "page_size").value_or(20);
  if (page_size == 0) return Fail(c, 400, 4000, "page_size 必须是正整数");
  q.Page = page;
  q.PageSize = page_size;

  service::APILogPage result = svc_->List(q);
  json::array logs;
  logs.reserve(result.Logs.size());
  for (const auto& row : result.Logs) logs.push_back(model::ToJson(row));
  OK(c, json::object{{"total", result.Total}, {"page", page}, {"page_size", page_size}, {"logs", std::move(logs)}});
}

void APILogHandler::Get(net::RequestContext& c) {
  auto row = svc_->Get(c.Param("id"));
  if (!row) return Fail(c, 404, 4040, kNotFound);
  OK(c, model::ToJson(*row));
}

void APILogHandler::UpdateRemark(net::RequestContext& c) {
  std::string remark;
  if (c.Req().content_length.value_or(0) > 0) {
    auto body = BindJSON(c);
    if (!body) return;
    if (body->is_object()) {
      const auto& o = body->get_object();
      if (auto it = o.find("remark"); it != o.end() && !it->value().is_null()) {
        if (!it->value().is_string()) {
          return Fail(c, 400, 4000, "请求体不是合法 JSON: json: cannot unmarshal " +
                                        std::string(it->value().is_number() ? "number" : "value") +
                                        " into field remark of type string");
        }
        remark = std::string(it->value().get_string());
      }
    } else if (!body->is_null()) {
      return Fail(c, 400, 4000, "请求体不是合法 JSON: json: cannot unmarshal non-object into request body");
    }
  }
  if (RuneCount(remark) > 1000) return Fail(c, 400, 4000, "备注最长 1000 字");
  auto row = svc_->UpdateRemark(c.Param("id"), TrimSpace(remark));
  if (!row) return Fail(c, 404, 4040, kNotFound);
  OK(c, model::ToJson(*row));
}

void APILogHandler::Delete(net::RequestContext& c) {
  std::string id = c.Param("id");
  if (!svc_->Delete(id)) return Fail(c, 404, 4040, kNotFound);
  OK(c, json::object{{"id", id}});
}

void APILogHandler::Clear(net::RequestContext& c) {
  if (c.Query("confirm") != "true") return Fail(c, 400, 4000, "清空操作不可逆，请携带 confirm=true 确认");
  OK(c, json::object{{"deleted", svc_->Clear()}});
}

}  // namespace skyvane::handler
