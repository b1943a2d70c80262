// JSON form of RuntimeConfig, as the settings screen reads and sends it.
#pragma once

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace skyvane::config {

// Keys in field order: proxy, douyin, record, watch, plugin, convert, log, storage.
json::value ToJson(const RuntimeConfig& rc);

// Decodes into a zero RuntimeConfig: missing keys and nulls leave zero values, unknown keys
// are ignored, keys match regardless of ASCII case. A value of the wrong type is an error
// such as "json: cannot unmarshal string into field record.max_concurrent of type int".
Result<RuntimeConfig> RuntimeFromJson(const json::value& v);

}  // namespace skyvane::config
