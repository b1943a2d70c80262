#include "live/nodebridge/script_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/errno_text.hpp"
#include "core/fs.hpp"

namespace skyvane::live::nodebridge {

namespace fs = std::filesystem;

namespace {

// Through a temporary name and a rename: a file cut short by a crash would otherwise be
// taken as the finished script on every later start.
Result<void> WriteFileAtomic(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Errorf("open {}: {}", tmp.string(), ErrnoText(errno)));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Fail(Errorf("write {}: {}", tmp.string(), ErrnoText(e)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(Errorf("rename {}: {}", path.string(), ErrnoText(e)));
  }
  return {};
}

}  // namespace

std::string ScriptFileName(std::string_view script) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(script.data(), script.size(), md, &len, EVP_sha256(), nullptr);
  std::string name = "bridge-";
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", md[i]);
  name += ".cjs";
  return name;
}

fs::path ScriptDirUnder(const fs::path& root) { return root / "vantrel" / "node-bridge"; }

fs::path DefaultScriptDir() {
  if (auto cache = UserCacheDir()) return ScriptDirUnder(*cache);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ScriptDirUnder(ec ? fs::path("/tmp") : tmp);
}

Result<fs::path> MaterializeScript(const fs::path& dir, std::string_view script) {
  if (auto m = MkdirAll(dir.string()); !m) return Fail(m.error());
  std::error_code ec;
  std::string name = ScriptFileName(script);
  fs::path path = dir / name;
  if (fs::exists(path, ec)) return path;
  if (auto w = WriteFileAtomic(path, script); !w) return Fail(w.error());
  // Older versions' files (and leftovers of interrupted writes) go.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string other = it->path().filename().string();
    if (other.starts_with("bridge-") && other != name) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  return path;
}

}  // namespace skyvane::live::nodebridge
