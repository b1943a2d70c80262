#include "core/strings.hpp"

#include <charconv>

#include <fmt/format.h>

namespace skyvane {

namespace {

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

Rune DecodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  std::size_t n;
  char32_t cp, min;
  if ((c0 & 0xE0) == 0xC0) { n = 2; cp = c0 & 0x1F; min = 0x80; }
  else if ((c0 & 0xF0) == 0xE0) { n = 3; cp = c0 & 0x0F; min = 0x800; }
  else if ((c0 & 0xF8) == 0xF0) { n = 4; cp = c0 & 0x07; min = 0x10000; }
  else return {kRuneError, 1};
  if (i + n > s.size()) return {kRuneError, 1};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {kRuneError, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRuneError, 1};
  return {cp, n};
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += DecodeRune(s, i).size) ++n;
  return n;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Rune r = DecodeRune(s, start);
    if (!IsSpaceRune(r.cp)) break;
    start += r.size;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    Rune r = DecodeRune(s, k);
    if (k + r.size != end) r = {kRuneError, 1}, k = end - 1;
    if (!IsSpaceRune(r.cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse as unsigned magnitude so that the most negative value fits.
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (neg) {
    if (mag > kMax + 1) return std::nullopt;
    return mag == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag);
  }
  if (mag > kMax) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

std::string HumanSize(std::int64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 0) bytes = 0;
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  if (u == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", v, kUnits[u]);
}

}  // namespace skyvane
