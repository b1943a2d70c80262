#include "service/burn_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "service/media_path.hpp"

namespace skyvane::service {

namespace fs = std::filesystem;

std::string burnOutputPath(std::string_view videoPath) {
  std::string_view ext = fileExt(videoPath);
  return std::string(videoPath.substr(0, videoPath.size() - ext.size())) + "_danmaku.mp4";
}

std::string defaultBurnFontsDir() {
#ifdef _WIN32
  const char* win = std::getenv("WINDIR");
  std::string dir = (win != nullptr && win[0] != '\0') ? win : "C:\\Windows";
  return (fs::path(dir) / "Fonts").string();
#else
  return {};
#endif
}

Result<BurnTempDir> BurnTempDir::Make(const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
  }
  std::string tmpl = (fs::path(base) / (std::string(kBurnTempPattern) + "XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return Fail(OSError("mkdirtemp", (fs::path(base) / (std::string(kBurnTempPattern) + "*")).string(), errno));
  }
  return BurnTempDir(std::string(buf.data()));
}

BurnTempDir::~BurnTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<void> writeFile0644(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(OSError("open", path, errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(OSError("write", path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail(OSError("close", path, errno));
  return {};
}

}  // namespace skyvane::service
