// Opening client-supplied relative paths beneath a root so that nothing leads out of it: not
// "..", not an absolute path, not a symbolic link on the way or at the end, not a NUL byte
// that would cut the name short. Every route and service that takes such a path reads,
// serves, hands on or deletes the file through what OpenBeneath returns, so a component
// swapped for a link after the check changes nothing.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

namespace skyvane {

// An owned file descriptor, closed when the object goes.
class FileDesc {
 public:
  FileDesc() = default;
  explicit FileDesc(int fd) : fd_(fd) {}
  ~FileDesc();
  FileDesc(FileDesc&& o) noexcept : fd_(o.Release()) {}
  FileDesc& operator=(FileDesc&& o) noexcept;
  FileDesc(const FileDesc&) = delete;
  FileDesc& operator=(const FileDesc&) = delete;

  int Get() const { return fd_; }
  // Hands the descriptor over; this object then owns nothing.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file found beneath its root.
struct BeneathFile {
  FileDesc file;     // what the path leads to, opened with the caller's flags
  FileDesc dir;      // the directory holding the path's last element (O_PATH), itself beneath the root
  std::string name;  // that last element: unlinkat(dir, name) removes the entry the path names
  std::string rel;   // the path relative to the root, cleaned ("a/b.flv")
  struct stat st {};  // of `file`

  // For child processes, which can only be given names; both empty when the kernel cannot
  // tell. The opened file's own path, with no link left in it:
  std::string RealPath() const;
  // `dir`'s path, with no link left in it, joined with `name`: where files made beside the
  // named one belong.
  std::string EntryPath() const;
};

// Why OpenBeneath gave up.
struct BeneathError {
  // True when the path itself is refused: empty, absolute, holding a NUL byte, climbing out
  // of the root, or reaching outside it through a link (absolute links are followed only
  // when they point back inside the root). Otherwise `err` holds the errno of the step that
  // failed (ENOENT for a missing file …).
  bool refused = false;
  int err = 0;
};

// Opens `rel` ("/" or "\" separated, cleaned lexically the way ResolveUnder does) beneath
// `root` with `flags` (O_CLOEXEC is added; `mode` for O_CREAT). Resolution is the kernel's
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS; where that is missing (Linux before
// 5.6) a walk one component at a time with O_NOFOLLOW does the same. Links that stay inside
// the root are followed. The root itself may be a link: it is the configured directory.
std::expected<BeneathFile, BeneathError> OpenBeneath(std::string_view root, std::string_view rel, int flags,
                                                     mode_t mode = 0);

namespace beneath_internal {
// OpenBeneath with the resolver chosen: tests run their cases through both, as the walk is
// what older kernels get.
enum class Resolver { Kernel, Walk };
std::expected<BeneathFile, BeneathError> OpenBeneathWith(Resolver resolver, std::string_view root,
                                                         std::string_view rel, int flags, mode_t mode = 0);
}  // namespace beneath_internal

}  // namespace skyvane
