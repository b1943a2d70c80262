// File responses: byte ranges for players that seek, conditional requests so that polling
// clients re-download nothing, attachment names that survive non-ASCII characters.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "net/request_context.hpp"

namespace skyvane::net {

namespace {

std::optional<std::time_t> ParseHttpTime(std::string_view s) {
  std::tm tm{};
  std::string str(s);
  const char* end = strptime(str.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

std::string_view ContentTypeFor(const std::filesystem::path& p) {
  std::string ext = ToLowerASCII(p.extension().string());
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".mp4", "video/mp4"}, {".flv", "video/x-flv"}, {".ts", "video/mp2t"}, {".m3u8", "application/vnd.apple.mpegurl"},
      {".json", "application/json"}, {".jsonl", "application/x-ndjson"}, {".ass", "text/x-ssa; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"}, {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".gif", "image/gif"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"}, {".webm", "video/webm"},
  };
  for (const auto& [e, t] : kTypes) {
    if (e == ext) return t;
  }
  return "application/octet-stream";
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A quoted-string body: backslashes and quotes escaped.
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A byte position: digits only. A number too large for 64 bits saturates: it still names
// a position past any file's end.
std::optional<std::uint64_t> ParsePos(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  return v;
}

// One "bytes=a-b" range against a file of `size` bytes; nullopt means unsatisfiable. A last
// position (or suffix length) past the end is clamped to the end (RFC 7233).
struct ByteRange {
  std::uint64_t start, length;
};
std::optional<ByteRange> ParseRange(std::string_view spec, std::uint64_t size) {
  spec = TrimSpace(spec);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = TrimSpace(spec.substr(0, dash)), b = TrimSpace(spec.substr(dash + 1));
  if (a.empty()) {
    auto n = ParsePos(b);
    if (!n || *n == 0 || size == 0) return std::nullopt;
    std::uint64_t len = std::min<std::uint64_t>(*n, size);
    return ByteRange{size - len, len};
  }
  auto start = ParsePos(a);
  if (!start || *start >= size) return std::nullopt;
  std::uint64_t end = size - 1;
  if (!b.empty()) {
    auto e = ParsePos(b);
    if (!e || *e < *start) return std::nullopt;
    end = std::min<std::uint64_t>(*e, size - 1);
  }
  return ByteRange{*start, end - *start + 1};
}

}  // namespace

void RequestContext::File(const std::filesystem::path& path, std::string_view download_name) {
  File(FileDesc(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path, download_name);
}

void RequestContext::File(FileDesc file, const std::filesystem::path& path, std::string_view download_name) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(file ? ::fdopen(file.Get(), "rb") : nullptr, &std::fclose);
  if (f) file.Release();
  struct stat st{};
  if (!f || ::fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) {
    String(404, "404 page not found");
    return;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::time_t mtime = st.st_mtim.tv_sec;
  auto& h = writer_.Header();
  h.Set("Last-Modified", FormatHTTPTime(mtime));
  h.Set("Accept-Ranges", "bytes");
  if (!h.Has("Content-Type")) h.Set("Content-Type", std::string(ContentTypeFor(path)));
  if (!download_name.empty()) {
    h.Set("Content-Disposition", IsASCII(download_name)
                                     ? fmt::format("attachment; filename=\"{}\"", EscapeQuotes(download_name))
                                     : "attachment; filename*=UTF-8''" + QueryEscape(download_name));
  }

  bool get_or_head = req_.method == "GET" || req_.method == "HEAD";
  std::string_view etag = h.Get("ETag");
  std::string_view inm = Header("If-None-Match");
  bool not_modified = false;
  if (!inm.empty() && !etag.empty()) {
    not_modified = inm == "*" || inm.find(etag) != std::string_view::npos;
  } else if (auto ims = ParseHttpTime(Header("If-Modified-Since")); inm.empty() && ims && mtime <= *ims) {
    not_modified = true;
  }
  if (not_modified && get_or_head) {
    h.Del("Content-Type");
    h.Del("Content-Disposition");
    writer_.WriteHeader(304);
    return;
  }

  ByteRange range{0, size};
  int status = 200;
  std::string_view rh = Header("Range");
  if (rh.starts_with("bytes=") && rh.find(',') == std::string_view::npos && get_or_head) {
    auto r = ParseRange(rh.substr(6), size);
    if (!r) {
      h.Set("Content-Range", fmt::format("bytes */{}", size));
      String(416, "invalid range: failed to overlap");
      return;
    }
    range = *r;
    status = 206;
    h.Set("Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size));
  }
  h.Set("Content-Length", std::to_string(range.length));
  writer_.WriteHeader(status);
  if (req_.method == "HEAD") return;
  if (!writer_.Flush()) return;
  if (range.start > 0 && std::fseek(f.get(), static_cast<long>(range.start), SEEK_SET) != 0) return;
  std::string buf(256 * 1024, '\0');
  std::uint64_t left = range.length;
  while (left > 0 && !ctx_.Done()) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    std::size_t got = std::fread(buf.data(), 1, want, f.get());
    if (got == 0) break;
    if (!writer_.Write(std::string_view(buf.data(), got))) break;
    left -= got;
  }
  if (left > 0) writer_.Abandon();  // shorter than announced: the client must see a broken body
}

}  // namespace skyvane::net
