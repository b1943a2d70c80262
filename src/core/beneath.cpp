#include "core/beneath.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/paths.hpp"

namespace skyvane {

FileDesc::~FileDesc() {
  if (fd_ >= 0) ::close(fd_);
}

FileDesc& FileDesc::operator=(FileDesc&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

namespace {

using Opened = std::expected<FileDesc, BeneathError>;

// The kernel's own limit on links followed in one look-up.
constexpr int kMaxLinks = 40;

std::unexpected<BeneathError> Refused() { return std::unexpected(BeneathError{true, 0}); }
std::unexpected<BeneathError> SysError(int err) { return std::unexpected(BeneathError{false, err}); }

// Set once openat2 answered ENOSYS: every later look-up walks.
std::atomic<bool> g_no_openat2{false};

// The path a descriptor stands for, as the kernel shows it; empty when it is no plain path.
std::string DescriptorPath(int fd) {
  char link[48];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link, buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The target of the link `fd` was opened on (O_PATH | O_NOFOLLOW).
std::expected<std::string, int> LinkTarget(int fd) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= PATH_MAX) return std::unexpected(ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> Components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The part of absolute `target` below `dir` ("" for `dir` itself); nullopt when it is not below.
std::optional<std::string_view> Below(std::string_view dir, std::string_view target) {
  if (dir.empty()) return std::nullopt;
  if (dir == "/") return target.substr(1);
  if (target == dir) return std::string_view{};
  if (target.size() > dir.size() && target.starts_with(dir) && target[dir.size()] == '/') {
    return target.substr(dir.size() + 1);
  }
  return std::nullopt;
}

// Opens the last element of a walk without following it: a link swapped in since the look-up
// fails here instead of leading elsewhere.
Opened OpenLast(int at, const char* name, int flags, mode_t mode) {
  int fd = ::openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SysError(errno);
  FileDesc f(fd);
  struct stat st {};
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing.
  if ((flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) return SysError(ELOOP);
  return f;
}

// What openat2 with RESOLVE_BENEATH does, one component at a time: every step is opened with
// O_NOFOLLOW relative to the directory before it, ".." pops back to a directory already
// opened (never above the root), and a link's target is spliced into the rest of the path.
// An absolute target is followed only when it names the root or something below it.
Opened Walk(int rootfd, std::string_view root, std::string_view path, int flags, mode_t mode) {
  std::vector<FileDesc> dirs;
  dirs.emplace_back(::openat(rootfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dirs.back()) return SysError(errno);
  auto open_top = [&]() -> Opened {
    int fd = ::openat(dirs.back().Get(), ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return SysError(errno);
    return FileDesc(fd);
  };
  std::deque<std::string> todo;
  for (auto& c : Components(path)) todo.push_back(std::move(c));
  if (todo.empty()) return open_top();

  std::optional<std::string> lexical_root, real_root;
  int links = 0;
  while (!todo.empty()) {
    std::string comp = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (comp == "." || comp == "..") {
      if (comp == "..") {
        if (dirs.size() == 1) return Refused();
        dirs.pop_back();
      }
      if (last) return open_top();
      continue;
    }
    const int at = dirs.back().Get();
    FileDesc step(::openat(at, comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!step) {
      int err = errno;
      if (err == ENOENT && last && (flags & O_CREAT) != 0) return OpenLast(at, comp.c_str(), flags, mode);
      return SysError(err);
    }
    struct stat st {};
    if (::fstat(step.Get(), &st) != 0) return SysError(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return SysError(ELOOP);
      auto target = LinkTarget(step.Get());
      if (!target) return SysError(target.error());
      if (target->empty()) return SysError(ENOENT);
      std::string_view rest = *target;
      if (rest[0] == '/') {
        if (!lexical_root) {
          std::error_code ec;
          auto abs = std::filesystem::absolute(std::string(root), ec);
          lexical_root = ec ? std::string() : CleanPath(abs.string());
          real_root = DescriptorPath(rootfd);
        }
        auto below = Below(*lexical_root, rest);
        if (!below) below = Below(*real_root, rest);
        if (!below) return Refused();
        rest = *below;
        dirs.resize(1);
      }
      auto parts = Components(rest);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (todo.empty()) return open_top();
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) return SysError(ENOTDIR);
      dirs.push_back(std::move(step));
      continue;
    }
    return OpenLast(at, comp.c_str(), flags, mode);
  }
  return open_top();
}

Opened Resolve(beneath_internal::Resolver resolver, int rootfd, std::string_view root, const std::string& path,
               int flags, mode_t mode) {
  if (resolver == beneath_internal::Resolver::Kernel && !g_no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN means a rename raced the look-up; after a few tries the walk takes over.
    for (int attempt = 0; attempt < 3; ++attempt) {
      long fd = ::syscall(SYS_openat2, rootfd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return FileDesc(static_cast<int>(fd));
      int err = errno;
      if (err == EAGAIN) continue;
      if (err == ENOSYS) {
        g_no_openat2.store(true, std::memory_order_relaxed);
        break;
      }
      // Out of the root, or through an absolute link, which may still point back inside:
      // the walk tells the two apart and refuses the first.
      if (err == EXDEV) break;
      return SysError(err);
    }
  }
  return Walk(rootfd, root, path, flags, mode);
}

}  // namespace

std::string BeneathFile::RealPath() const { return DescriptorPath(file.Get()); }

std::string BeneathFile::EntryPath() const {
  std::string dir_path = DescriptorPath(dir.Get());
  if (dir_path.empty()) return {};
  if (dir_path.back() != '/') dir_path.push_back('/');
  return dir_path + name;
}

namespace beneath_internal {

std::expected<BeneathFile, BeneathError> OpenBeneathWith(Resolver resolver, std::string_view root,
                                                         std::string_view rel, int flags, mode_t mode) {
  // Refused before any file-system call: the kernel would see the name cut at the NUL.
  if (rel.find('\0') != std::string_view::npos || root.find('\0') != std::string_view::npos) return Refused();
  const std::string base = CleanPath(root);
  auto joined = ResolveUnder(base, rel);
  if (!joined) return Refused();
  std::string remainder = joined->string();
  if (base == "/") {
    remainder.erase(0, 1);
  } else if (base != ".") {
    remainder.erase(0, base.size() + 1);
  }

  FileDesc rootfd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootfd) return SysError(errno);
  auto file = Resolve(resolver, rootfd.Get(), base, remainder, flags, mode);
  if (!file) return std::unexpected(file.error());
  auto slash = remainder.rfind('/');
  auto dir = Resolve(resolver, rootfd.Get(), base, slash == std::string::npos ? "." : remainder.substr(0, slash),
                     O_PATH | O_DIRECTORY, 0);
  if (!dir) return std::unexpected(dir.error());

  BeneathFile out;
  out.file = std::move(*file);
  out.dir = std::move(*dir);
  out.name = slash == std::string::npos ? remainder : remainder.substr(slash + 1);
  out.rel = std::move(remainder);
  if (::fstat(out.file.Get(), &out.st) != 0) return SysError(errno);
  return out;
}

}  // namespace beneath_internal

std::expected<BeneathFile, BeneathError> OpenBeneath(std::string_view root, std::string_view rel, int flags,
                                                     mode_t mode) {
  return beneath_internal::OpenBeneathWith(beneath_internal::Resolver::Kernel, root, rel, flags, mode);
}

}  // namespace skyvane
