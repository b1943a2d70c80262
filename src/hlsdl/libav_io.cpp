#include "hlsdl/libav_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace skyvane::hlsdl {

const LibAV& Av() { return **LoadLibAV(); }

std::string AVError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  Av().av_strerror(code, buf, sizeof buf);
  return buf;
}

int AVWriteToFd(void* opaque, AVWriteBuf buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, buf + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
    done += static_cast<int>(n);
  }
  return size;
}

std::int64_t AVSeekFd(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  off_t r = lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

}  // namespace skyvane::hlsdl
