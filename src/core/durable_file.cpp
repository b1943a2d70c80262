#include "core/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/fs.hpp"

namespace skyvane {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OSError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(OSError("open", tmp, errno));
  Result<void> r = WriteAll(fd, tmp, data);
  if (r && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) r = Fail(OSError("chmod", tmp, errno));
  if (r && ::fsync(fd) != 0) r = Fail(OSError("sync", tmp, errno));
  if (::close(fd) != 0 && r) r = Fail(OSError("close", tmp, errno));
  if (r && ::rename(tmp.c_str(), path.c_str()) != 0) r = Fail(OSError("rename", tmp, errno));
  if (!r) {
    ::unlink(tmp.c_str());
    return r;
  }
  // The rename itself is on disk only once the directory is.
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> SetAside(const std::string& path, std::initializer_list<std::string_view> companions, SysTime now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const std::string base = fmt::format("{}.corrupt-{:04}{:02}{:02}-{:02}{:02}{:02}", path, tm.tm_year + 1900,
                                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string target = base;
  for (int n = 2; Exists(target); ++n) target = fmt::format("{}-{}", base, n);
  if (::rename(path.c_str(), target.c_str()) != 0) return Fail(OSError("rename", path, errno));
  for (std::string_view suffix : companions) {
    const std::string from = path + std::string(suffix);
    // A companion left behind would be taken for the replacement's own (a journal
    // replayed into a new database): one that cannot move goes.
    if (Exists(from) && ::rename(from.c_str(), (target + std::string(suffix)).c_str()) != 0) ::unlink(from.c_str());
  }
  return target;
}

}  // namespace skyvane
