/*
 * Overlays environment variables on a Config that already holds the lower layers' values. applyEnv
 * takes the variables in a fixed order and stops at the first bad integer, while EnvLockedFields
 * reports from the binding table which runtime keys are overridden. Both read through Getenv and
 * skip empty values, so they agree on what counts as set.
 */
#include "config/env.hpp"

#include <cstdlib>
#include <cstdint>

#include "core/gofmt.hpp"
#include "core/strings.hpp"

namespace skyvane::config {

// std::getenv needs a terminating NUL, which a view does not guarantee, hence the temporary
// string.
std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::vector<std::string> EnvLockedFields() {
  std::vector<std::string> keys;
  for (const auto& b : kEnvBindings) {
    if (!Getenv(b.Env).empty()) keys.emplace_back(b.Key);
  }
  return keys;
}

namespace {

void SetString(std::string_view name, std::string& field) {
  std::string v = Getenv(name);
  if (!v.empty()) field = std::move(v);
}

// Zero counts as given: RECORD_MAX_CONCURRENT=0 turns a 5 into 0, while an empty variable leaves
// the 5. On failure the field keeps its old value.
Result<void> SetInt(std::string_view name, std::int64_t& field) {
  std::string v = Getenv(name);
  if (v.empty()) return {};
  auto n = ParseInt64(v);
  if (!n) return Fail(Errorf("环境变量 {} 不是合法整数: {}", name, Quote(v)));
  field = *n;
  return {};
}

}  // namespace

// A runtime variable added here also needs a row in kEnvBindings, or its key is not reported as
// locked.
Result<void> applyEnv(Config& c) {
  SetString("PORT", c.Port);
  SetString("PARSE_VIDEO_PROXY", c.Proxy);
  SetString("API_TOKEN", c.APIToken);
  SetString("SERVER_MODE", c.ServerMode);
  if (auto r = SetInt("MEDIA_PROXY_ALLOW_PRIVATE", c.MediaProxyAllowPrivate); !r) return r;
  SetString("DOUYIN_COOKIE", c.Douyin.Cookie);
  SetString("TIKHUB_KEY", c.Douyin.TikHubKey);
  SetString("RECORD_DIR", c.Record.Dir);
  if (auto r = SetInt("RECORD_MAX_CONCURRENT", c.Record.MaxConcurrent); !r) return r;
  if (auto r = SetInt("RECORD_MIN_FREE_MB", c.Record.MinFreeMB); !r) return r;
  SetString("WATCH_DIR", c.Watch.Dir);
  SetString("WATCH_DANMAKU_DIR", c.Watch.DanmakuDir);
  if (auto r = SetInt("WATCH_INTERVAL", c.Watch.Interval); !r) return r;
  if (auto r = SetInt("WATCH_MAX_TASKS", c.Watch.MaxTasks); !r) return r;
  SetString("FFMPEG_DIR", c.Plugin.FFMpegDir);
  if (auto r = SetInt("CONVERT_MAX_CONCURRENT", c.Convert.MaxConcurrent); !r) return r;
  SetString("LOG_DIR", c.Log.Dir);
  if (auto r = SetInt("LOG_MAX_ENTRIES", c.Log.MaxEntries); !r) return r;
  if (auto r = SetInt("STORAGE_RETENTION_DAYS", c.Storage.RetentionDays); !r) return r;
  SetString("VOD_BASE_URL", c.Vod.BaseURL);
  SetString("VOD_API_ID", c.Vod.APIID);
  SetString("VOD_APIKEY", c.Vod.APIKey);
  if (auto r = SetInt("VOD_CONCURRENCY", c.Vod.Concurrency); !r) return r;
  return {};
}

}  // namespace skyvane::config
