// The few file operations the configuration needs, with explicit permissions and error
// texts in the "op path: reason" shape ("open config.yaml: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::config {

// Wrapped (and found with Is) by every error caused by a missing file or directory.
extern const Error ErrNotExist;

// The whole file.
Result<std::string> ReadFile(const std::string& path);

// Creates or truncates `path`, forces `mode` on it and writes `data` durably.
Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode);

Result<void> RenameFile(const std::string& from, const std::string& to);

// True when something exists at `path` (stat succeeds).
bool PathExists(const std::string& path);

}  // namespace skyvane::config
