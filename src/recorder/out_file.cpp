#include "recorder/out_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errno_text.hpp"

namespace skyvane::recorder {

Error PathError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error::New(std::string(op) + " " + path.string() + ": " + ErrnoText(err));
}

namespace {

const Error ErrExists = Error::New("file exists");

Result<int> Open(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(Error::Wrap(PathError("open", path, errno).Text(), ErrExists));
    return Fail(PathError("open", path, errno));
  }
  return fd;
}

}  // namespace

Result<OutFile> OutFile::Create(const std::filesystem::path& path) {
  auto fd = Open(path, O_TRUNC);
  if (!fd) return Fail(fd.error());
  return OutFile(*fd, path);
}

Result<OutFile> OutFile::CreateNew(const std::filesystem::path& path) {
  auto fd = Open(path, O_EXCL);
  if (!fd) return Fail(fd.error());
  return OutFile(*fd, path);
}

bool OutFile::Exists(const Error& err) { return Is(err, ErrExists); }

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

OutFile::OutFile(OutFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

Result<void> OutFile::Write(std::string_view data) {
  if (fd_ < 0) return Fail(PathError("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> OutFile::WriteAt(std::string_view data, std::int64_t offset) {
  if (fd_ < 0) return Fail(PathError("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Result<void> OutFile::Sync() {
  if (fd_ < 0) return Fail(PathError("sync", path_, EBADF));
  if (::fsync(fd_) != 0) return Fail(PathError("sync", path_, errno));
  return {};
}

Result<void> OutFile::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone even when close reports an error, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return Fail(PathError("close", path_, errno));
  return {};
}

}  // namespace skyvane::recorder
