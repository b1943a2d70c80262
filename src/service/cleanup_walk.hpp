// The file half of a storage cleanup: finds the regular files older than a cut-off in one
// directory tree and, unless previewing, deletes them. Symbolic links are never followed nor
// deleted and directories are never deleted, so a cleanup cannot reach outside the tree.
#pragma once

#include <cstdint>
#include <string>

#include "core/gofmt.hpp"

namespace skyvane::service {

struct WalkTotals {
  std::int64_t Files = 0;   // old regular files found
  std::int64_t Bytes = 0;   // their sizes
  std::int64_t Errors = 0;  // of those, the ones that could not be deleted
};

// Adds to `totals` what the tree under `root` holds. The root must itself be a real
// directory (a symbolic link is not walked); entries are visited in lexical order;
// unreadable directories and entries are skipped silently and the walk never stops early.
void WalkExpired(const std::string& root, SysTime cutoff, bool preview, WalkTotals& totals);

}  // namespace skyvane::service
