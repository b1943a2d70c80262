#include "core/fs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace skyvane {

Result<void> MkdirAll(const std::string& dir, unsigned mode) {
  std::filesystem::path built;
  for (const auto& part : std::filesystem::path(dir).lexically_normal()) {
    built /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(built.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return Fail(OSError("mkdir", built.string(), err));
  }
  return {};
}

std::optional<std::string> UserCacheDir() {
  // A relative XDG_CACHE_HOME is invalid by the XDG rules and ignored.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') return std::string(x);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home) + "/.cache";
  return std::nullopt;
}

Error OSError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::error_code(err, std::generic_category()).message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Errorf("{} {}: {}", op, path, reason);
}

}  // namespace skyvane
