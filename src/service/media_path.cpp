#include "service/media_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/beneath.hpp"
#include "core/errno_text.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"

namespace skyvane::service {

Result<MediaFile> resolveMedia(std::string_view root, std::string_view rel) {
  std::string r = Trimmed(rel);
  if (r.empty() || r[0] == '/') return Fail(Error::New("非法文件路径"));
  if (CleanPath(r) == ".") {
    // The root itself: not escaping, but not a file either.
    std::string joined = CleanPath(root);
    struct stat st {};
    if (::stat(joined.c_str(), &st) != 0) return Fail(Errorf("stat {}: {}", joined, ErrnoText(errno)));
    return Fail(Error::New(S_ISDIR(st.st_mode) ? "目标路径是目录" : "非法文件路径"));
  }
  auto p = ResolveUnder(std::filesystem::path(root), r);
  if (!p) return Fail(Error::New("非法文件路径"));
  MediaFile out{p->string(), {}, {}};
  // Only looked up (O_PATH): ffmpeg opens the file itself, by the real path found here.
  auto f = OpenBeneath(root, r, O_PATH);
  if (!f) {
    if (f.error().refused) return Fail(Error::New("非法文件路径"));
    return Fail(Errorf("stat {}: {}", out.abs, ErrnoText(f.error().err)));
  }
  if (S_ISDIR(f->st.st_mode)) return Fail(Error::New("目标路径是目录"));
  out.real = f->RealPath();
  out.named = f->EntryPath();
  if (out.real.empty()) out.real = out.abs;
  if (out.named.empty()) out.named = out.abs;
  return out;
}

std::string_view fileExt(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string outputMP4Path(std::string_view path) {
  std::string_view ext = fileExt(path);
  return std::string(path.substr(0, path.size() - ext.size())) + ".mp4";
}

bool pathExists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::int64_t sizeOrZero(const std::string& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

}  // namespace skyvane::service
