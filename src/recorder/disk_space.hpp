// Free space on the recording disk: how it is measured, and the decision that refuses a new
// recording (or ends a running one) when less than the configured floor is left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"

namespace skyvane::recorder {

// The sentinel under every "not enough space" refusal; its text is the start of theirs.
extern const Error ErrDiskLow;  // "磁盘剩余空间不足"

struct DiskSpace {
  std::int64_t Free = 0;   // bytes an unprivileged writer may still use
  std::int64_t Total = 0;  // size of the filesystem
};

// Measures the filesystem that holds a directory.
using DiskSpaceFunc = std::function<Result<DiskSpace>(const std::filesystem::path&)>;

// statvfs of `dir`.
Result<DiskSpace> StatDiskSpace(const std::filesystem::path& dir);

// The refusal when `space` leaves less than `min_free` bytes:
// "磁盘剩余空间不足（剩余 512.0 MB，至少需要 1.0 GB）", wrapping ErrDiskLow.
// nullopt when there is enough, and always when `min_free` is 0 or less (the check is off).
std::optional<Error> CheckDiskSpace(const DiskSpace& space, std::int64_t min_free);

}  // namespace skyvane::recorder
