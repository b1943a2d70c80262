// File-system steps shared by components that write under their own directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane {

// Creates `dir` and its missing parents with `mode` (before the umask); existing levels are
// left as they are. Safe against another process creating the same levels meanwhile. A
// failure names the level that failed ("mkdir /a/file: not a directory").
Result<void> MkdirAll(const std::string& dir, unsigned mode = 0755);

// The user's cache directory: $XDG_CACHE_HOME when absolute, else $HOME/.cache; nullopt
// when neither is set.
std::optional<std::string> UserCacheDir();

// "op path: reason" (reason in lower case, e.g. "open /x: permission denied"), the shape
// of system-call failures in messages.
Error OSError(std::string_view op, std::string_view path, int err);

}  // namespace skyvane
