#include "core/paths.hpp"

#include <vector>

#include "core/strings.hpp"

namespace skyvane {

std::string SanitizeFileName(std::string_view name) {
  std::string_view in = TrimSpace(name);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    Rune r = DecodeRune(in, i);
    switch (r.cp) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        out.push_back('_');
        break;
      default:
        if (r.cp < 0x20) {
          out.push_back('_');
        } else {
          out.append(in.substr(i, r.size));
        }
    }
    i += r.size;
  }
  auto is_trim = [](char c) { return c == ' ' || c == '.'; };
  std::size_t b = 0, e = out.size();
  while (b < e && is_trim(out[b])) ++b;
  while (e > b && is_trim(out[e - 1])) --e;
  std::string_view trimmed(out.data() + b, e - b);
  // Keep at most 60 characters, cutting on character boundaries.
  std::size_t pos = 0, count = 0;
  while (pos < trimmed.size() && count < 60) {
    pos += DecodeRune(trimmed, pos).size;
    ++count;
  }
  return std::string(trimmed.substr(0, pos));
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::optional<std::filesystem::path> ResolveUnder(const std::filesystem::path& root, std::string_view rel) {
  std::string r(rel);
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  if (TrimSpace(r).empty() || r[0] == '/') return std::nullopt;
  std::string base = CleanPath(root.string());
  std::string joined = CleanPath(base + "/" + r);
  std::string prefix = base == "/" ? "/" : base + "/";
  if (base == ".") {
    // A relative root of "." holds every relative path that does not climb out of it.
    if (joined == "." || joined == ".." || joined.starts_with("../") || joined[0] == '/') return std::nullopt;
    return std::filesystem::path(joined);
  }
  if (!joined.starts_with(prefix) || joined.size() == prefix.size()) return std::nullopt;
  return std::filesystem::path(joined);
}

}  // namespace skyvane
