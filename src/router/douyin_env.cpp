#include "router/douyin_env.hpp"

#include <cstdlib>

#include "core/strings.hpp"

namespace skyvane::router {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? Trimmed(v) : std::string();
}

}  // namespace

service::DouyinLiveOptions DouyinLiveOptionsFromEnv() {
  service::DouyinLiveOptions o;
  if (auto v = env("SKYVANE_DOUYIN_WEB_ORIGIN"); !v.empty()) o.client.web_origin = v;
  if (auto v = env("SKYVANE_DOUYIN_PUSH_URL"); !v.empty()) o.client.push_url = v;
  if (auto v = env("SKYVANE_TIKHUB_ORIGIN"); !v.empty()) o.client.tikhub_origin = v;
  if (auto ms = ParseInt64(env("SKYVANE_DOUYIN_RETRY_MS")); ms && *ms > 0) {
    o.retry_delay = std::chrono::milliseconds(*ms);
  }
  return o;
}

}  // namespace skyvane::router
