// The dotted runtime keys ("record.max_concurrent") and their values as text, so that two
// runtime configurations can be compared key by key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace skyvane::service {

// Every runtime key with its value (strings as they are, integers in decimal), in field order.
std::vector<std::pair<std::string, std::string>> RuntimeValues(const config::RuntimeConfig& rc);

// The value of one key; empty for an unknown key.
std::string RuntimeValue(const config::RuntimeConfig& rc, std::string_view key);

// The environment variable bound to a runtime key, or empty.
std::string_view EnvVarOf(std::string_view key);

}  // namespace skyvane::service
