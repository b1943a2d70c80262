// The runtime overlay file (config.local.yaml): the settings screen's saved changes.
#pragma once

#include <string>

#include "config/config.hpp"
#include "core/error.hpp"

namespace skyvane::config {

// `base` with the overlay decoded over it. An empty path or a missing file yields `base`;
// another read error is returned as is; a decode error as "yaml 解析失败: ...".
Result<RuntimeConfig> LoadRuntime(const std::string& path, const RuntimeConfig& base);

// Writes every runtime key to `path` through "<path>.tmp" and a rename, so readers see the
// old file or the new one, never a partial one. The file gets mode 0600 (it may hold
// cookies); a missing directory is created with 0750.
Result<void> SaveRuntime(const std::string& path, const RuntimeConfig& rc);

}  // namespace skyvane::config
