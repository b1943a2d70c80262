// The recording root as the API sees it: listings with relative "/" paths, and client paths
// resolved only to files that really lie inside the root.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/beneath.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "recorder/manager.hpp"

namespace skyvane::recorder {

namespace {

namespace fs = std::filesystem;

SysTime ModTime(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool IsVideo(const fs::path& p) {
  std::string ext = ToLowerASCII(p.extension().string());
  return ext == ".flv" || ext == ".mp4";
}

}  // namespace

Result<std::vector<RecordFile>> Manager::ListVideos(const std::string& prefix_in) const {
  std::string prefix = Trimmed(prefix_in);
  for (char& c : prefix) {
    if (c == '\\') c = '/';
  }
  if (!prefix.empty()) {
    if (prefix[0] == '/') return Fail(ErrBadPrefix);
    prefix = CleanPath(prefix);
    if (prefix == "." || prefix == ".." || prefix.starts_with("../") || prefix[0] == '/') return Fail(ErrBadPrefix);
  }

  std::vector<RecordFile> out;
  std::error_code ec;
  // Symbolic links are neither followed nor listed: what the API offers stays inside the root.
  fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!IsVideo(it->path())) continue;
    std::string rel = it->path().lexically_relative(root_).generic_string();
    if (!prefix.empty() && rel != prefix && !rel.starts_with(prefix + "/")) continue;
    out.push_back(RecordFile{std::move(rel), static_cast<std::int64_t>(st.st_size), ModTime(st)});
  }
  std::stable_sort(out.begin(), out.end(), [](const RecordFile& a, const RecordFile& b) { return a.ModTime > b.ModTime; });
  return out;
}

Result<BeneathFile> Manager::ResolveFile(const std::string& rel_in) const {
  const std::string rel = Trimmed(rel_in);
  // A path that climbs above its start is refused even when it would land back inside.
  std::string slashed = rel;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const std::string cleaned = CleanPath(slashed);
  if (cleaned == ".." || cleaned.starts_with("../")) return Fail(ErrBadPath);
  // Opened here and served from the descriptor: no link, on the way or at the end, may lead
  // out of the root. Non-blocking, so that a FIFO under the root cannot hold the request.
  auto f = OpenBeneath(root_.string(), rel, O_RDONLY | O_NONBLOCK);
  if (!f) {
    if (f.error().refused) return Fail(ErrBadPath);
    // The client's own relative path in the message: absolute paths stay inside the backend.
    return Fail(PathError("stat", rel, f.error().err));
  }
  return std::move(*f);
}

}  // namespace skyvane::recorder
