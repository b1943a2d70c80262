#include "handler/cleanup_handler.hpp"

#include "core/strings.hpp"
#include "handler/envelope.hpp"
#include "service/cleanup_service.hpp"
#include "service/config_service.hpp"
#include "service/record_service.hpp"

namespace skyvane::handler {

namespace {

// `days` of the body, or 0 when the body is absent, not JSON or holds no integer there.
std::int64_t BodyDays(const net::RequestContext& c) {
  auto v = json::Decode(c.Body());
  if (!v || !v->is_object()) return 0;
  const auto* days = v->get_object().if_contains("days");
  if (days == nullptr) return 0;
  // A fraction, a string or a number beyond 64 bits does not decode into an int.
  return days->is_int64() ? days->get_int64() : 0;
}

}  // namespace

void StorageHandler::Disk(net::RequestContext& c) {
  if (records_ == nullptr) return Fail(c, 503, 5030, "录制服务未启用");
  auto s = records_->DiskStatus();
  if (!s) return FailError(c, s.error());
  OK(c, service::ToJSON(*s));
}

void StorageHandler::Preview(net::RequestContext& c) {
  std::string raw = c.Query("days");
  if (raw.empty()) return Fail(c, 400, 4000, "缺少 days 查询参数");
  auto days = ParseInt64(raw);
  if (!days) return Fail(c, 400, 4000, "days 必须是整数");
  auto r = storage_->Preview(*days);
  if (!r) return FailError(c, r.error());
  OK(c, service::ToJson(*r));
}

void StorageHandler::Cleanup(net::RequestContext& c) {
  if (!AcceptJSONBody(c)) return;
  std::int64_t days = BodyDays(c);
  if (days == 0) days = cfg_->Get().Config.Storage.RetentionDays;
  auto r = storage_->Cleanup(days);
  if (!r) return FailError(c, r.error());
  OK(c, service::ToJson(*r));
}

}  // namespace skyvane::handler
