#include "handler/config_handler.hpp"

#include "config/runtime_json.hpp"
#include "handler/envelope.hpp"
#include "service/config_service.hpp"

namespace skyvane::handler {

namespace {

json::array Strings(const std::vector<std::string>& v) {
  json::array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

}  // namespace

void ConfigHandler::Get(net::RequestContext& c) {
  service::ConfigView view = svc_->Get();
  OK(c, json::object{{"config", config::ToJson(view.Config)},
                     {"env_locked", Strings(view.EnvLocked)},
                     {"runtime_path", view.RuntimePath}});
}

void ConfigHandler::Update(net::RequestContext& c) {
  auto body = BindJSON(c);
  if (!body) return;
  // A value of the wrong type is a body that does not decode into the record.
  auto rc = config::RuntimeFromJson(*body);
  if (!rc) return Fail(c, 400, 4000, "请求体不是合法 JSON: " + rc.error().Text());
  // A form that does not know the notification section leaves it as it is.
  if (body->is_object() && !body->as_object().contains("notify")) rc->Notify = svc_->Notify();
  auto result = svc_->Update(std::move(*rc));
  if (!result) return FailError(c, result.error());
  OK(c, json::object{{"applied", Strings(result->Applied)}, {"restart_required", Strings(result->RestartRequired)}});
}

}  // namespace skyvane::handler
