// The environment layer: the top of the configuration's precedence order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"

namespace skyvane::config {

// Which environment variable overrides which runtime key. The settings screen treats the
// keys of variables that are set as read-only.
struct EnvBinding {
  std::string_view Env;
  std::string_view Key;  // dotted runtime key, e.g. "record.max_concurrent"
};

inline constexpr std::array<EnvBinding, 19> kEnvBindings{{
    {"PARSE_VIDEO_PROXY", "proxy"},
    {"DOUYIN_COOKIE", "douyin.cookie"},
    {"TIKHUB_KEY", "douyin.tikhub_key"},
    {"RECORD_DIR", "record.dir"},
    {"RECORD_MAX_CONCURRENT", "record.max_concurrent"},
    {"RECORD_MIN_FREE_MB", "record.min_free_mb"},
    {"WATCH_DIR", "watch.dir"},
    {"WATCH_DANMAKU_DIR", "watch.danmaku_dir"},
    {"WATCH_INTERVAL", "watch.interval"},
    {"WATCH_MAX_TASKS", "watch.max_tasks"},
    {"FFMPEG_DIR", "plugin.ffmpeg_dir"},
    {"CONVERT_MAX_CONCURRENT", "convert.max_concurrent"},
    {"LOG_DIR", "log.dir"},
    {"LOG_MAX_ENTRIES", "log.max_entries"},
    {"STORAGE_RETENTION_DAYS", "storage.retention_days"},
    {"VOD_BASE_URL", "vod.base_url"},
    {"VOD_API_ID", "vod.api_id"},
    {"VOD_APIKEY", "vod.apikey"},
    {"VOD_CONCURRENCY", "vod.concurrency"},
}};

// The runtime keys whose variable is set to a non-empty value, in table order.
std::vector<std::string> EnvLockedFields();

// The value of `name`, or empty when unset.
std::string Getenv(std::string_view name);

// Every non-empty variable replaces its field. An integer variable that does not parse as
// a decimal integer fails with "环境变量 <NAME> 不是合法整数: <quoted value>"; fields
// applied before it stay applied (the caller stops anyway).
Result<void> applyEnv(Config& c);

}  // namespace skyvane::config
