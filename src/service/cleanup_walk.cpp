#include "service/cleanup_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

namespace skyvane::service {

namespace {

// Every step goes through the directory's descriptor with symbolic links refused, so a
// directory swapped for a link during the walk cannot lead it elsewhere.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

SysTime ModTime(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return SysTime(std::chrono::duration_cast<SysTime::duration>(since));
}

std::vector<std::string> SortedNames(int dfd) {
  std::vector<std::string> names;
  int lfd = ::openat(dfd, ".", kDirFlags);
  if (lfd < 0) return names;
  DIR* d = ::fdopendir(lfd);
  if (d == nullptr) {
    ::close(lfd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void WalkDir(int dfd, SysTime cutoff, bool preview, WalkTotals& t) {
  for (const auto& name : SortedNames(dfd)) {
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dfd, name.c_str(), kDirFlags);
      if (sub < 0) continue;
      WalkDir(sub, cutoff, preview, t);
      ::close(sub);
      continue;
    }
    if (!S_ISREG(st.st_mode) || ModTime(st) >= cutoff) continue;
    ++t.Files;
    t.Bytes += st.st_size;
    if (!preview && ::unlinkat(dfd, name.c_str(), 0) != 0) ++t.Errors;
  }
}

}  // namespace

void WalkExpired(const std::string& root, SysTime cutoff, bool preview, WalkTotals& totals) {
  int fd = ::open(root.c_str(), kDirFlags);
  if (fd < 0) return;
  WalkDir(fd, cutoff, preview, totals);
  ::close(fd);
}

}  // namespace skyvane::service
