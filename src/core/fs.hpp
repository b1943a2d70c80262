// File-system steps shared by components that write under their own directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane {

// Creates `dir` and its missing parents with mode 0755 (before the umask).
Result<void> MkdirAll(const std::string& dir);

// The user's cache directory: $XDG_CACHE_HOME when absolute, else $HOME/.cache; nullopt
// when neither is set.
std::optional<std::string> UserCacheDir();

// "op path: reason" (reason in lower case, e.g. "open /x: permission denied"), the shape
// of system-call failures in messages.
Error OSError(std::string_view op, std::string_view path, int err);

}  // namespace skyvane
