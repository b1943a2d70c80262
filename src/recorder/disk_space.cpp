#include "recorder/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/errno_text.hpp"
#include "core/strings.hpp"

namespace skyvane::recorder {

const Error ErrDiskLow = Error::New("磁盘剩余空间不足");

Result<DiskSpace> StatDiskSpace(const std::filesystem::path& dir) {
  struct statvfs st{};
  if (::statvfs(dir.c_str(), &st) != 0) return Fail(Errorf("statvfs {}: {}", dir.string(), ErrnoText(errno)));
  // f_bavail, not f_bfree: the blocks kept for root are no use to us.
  const auto unit = static_cast<std::int64_t>(st.f_frsize != 0 ? st.f_frsize : st.f_bsize);
  return DiskSpace{static_cast<std::int64_t>(st.f_bavail) * unit, static_cast<std::int64_t>(st.f_blocks) * unit};
}

std::optional<Error> CheckDiskSpace(const DiskSpace& space, std::int64_t min_free) {
  if (min_free <= 0 || space.Free >= min_free) return std::nullopt;
  return Error::Wrap(
      fmt::format("{}（剩余 {}，至少需要 {}）", ErrDiskLow.Text(), HumanSize(space.Free), HumanSize(min_free)),
      ErrDiskLow);
}

}  // namespace skyvane::recorder
