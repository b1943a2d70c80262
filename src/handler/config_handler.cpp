#include "handler/config_handler.hpp"

#include "config/runtime_json.hpp"
#include "core/strings.hpp"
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

// The member `key` as the decoder picks it (any case, the last one wins); null counts as
// absent, as it does for the decoder.
const json::value* ConfigMemberFolded(const json::object& obj, std::string_view key) {
  const json::value* found = nullptr;
  for (const auto& kv : obj) {
    if (EqualFoldASCII(kv.key(), key)) found = &kv.value();
  }
  return found != nullptr && !found->is_null() ? found : nullptr;
}

// A form that leaves out the VOD section, or some of its keys, sends back what it was shown
// for them: forms that predate the section neither erase the catalogue nor fail the
// concurrency range, and a key left out counts as the masked key.
void KeepShownVod(const json::value& body, const config::VodConfig& shown, config::VodConfig& vod) {
  const json::value* section = body.is_object() ? ConfigMemberFolded(body.get_object(), "vod") : nullptr;
  if (section == nullptr || !section->is_object()) {
    vod = shown;
    return;
  }
  const json::object& given = section->get_object();
  if (!ConfigMemberFolded(given, "base_url")) vod.BaseURL = shown.BaseURL;
  if (!ConfigMemberFolded(given, "api_id")) vod.APIID = shown.APIID;
  if (!ConfigMemberFolded(given, "apikey")) vod.APIKey = shown.APIKey;
  if (!ConfigMemberFolded(given, "concurrency")) vod.Concurrency = shown.Concurrency;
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
  KeepShownVod(*body, svc_->Get().Config.Vod, rc->Vod);
  auto result = svc_->Update(std::move(*rc));
  if (!result) return FailError(c, result.error());
  OK(c, json::object{{"applied", Strings(result->Applied)}, {"restart_required", Strings(result->RestartRequired)}});
}

}  // namespace skyvane::handler
