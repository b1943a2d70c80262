// The layered load: built-in defaults < main file (or the built-in template) < runtime
// overlay < environment.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace skyvane::config {

// Assembles the configuration and logs what it used. `templateBytes` (may be empty) stands
// in for a main file that does not exist. The error of a failed load is the message the
// process logs before it exits with status 1 ("解析配置文件 ... 失败: ...", or an
// environment variable that is not an integer). Problems with the overlay or the template
// are logged and skipped.
Result<Config> load(const std::string& mainPath, const std::string& overlayPath, std::string_view templateBytes);

// Puts back the built-in value of each of the three VOD catalogue settings that is empty:
// files and the settings screen may not blank them out.
void RestoreBuiltinVod(VodConfig& vod, const VodConfig& builtin = BuiltinVod());

// The start-up summary lines.
void LogSummary(const Config& c);

}  // namespace skyvane::config
