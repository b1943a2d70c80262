#include "hlsdl/playlist.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/strings.hpp"
#include "net/http_types.hpp"

namespace skyvane::hlsdl {

namespace {

constexpr std::string_view kStreamInf = "#EXT-X-STREAM-INF";

std::string_view StripQuotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// The first "BANDWIDTH=<digits>" of the line (AVERAGE-BANDWIDTH counts when it comes first).
std::optional<std::int64_t> Bandwidth(std::string_view line) {
  constexpr std::string_view kKey = "BANDWIDTH=";
  for (std::size_t at = line.find(kKey); at != std::string_view::npos; at = line.find(kKey, at + 1)) {
    std::size_t from = at + kKey.size(), to = from;
    while (to < line.size() && line[to] >= '0' && line[to] <= '9') ++to;
    if (to > from) return ParseInt64(line.substr(from, to - from));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  lines.push_back(std::move(cur));
  return lines;
}

std::string resolveURL(std::string_view base, std::string_view ref) {
  std::string eb = net::EscapeLoose(base), er = net::EscapeLoose(ref);
  auto b = boost::urls::parse_uri_reference(eb);
  auto r = boost::urls::parse_uri_reference(er);
  if (!b || !r) return std::string(ref);
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *r, out)) return std::string(ref);
  return std::string(out.buffer());
}

KeyAttrs parseKeyAttrs(std::string_view line) {
  constexpr std::string_view kPrefix = "#EXT-X-KEY:";
  if (line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
  KeyAttrs out;
  while (true) {
    std::size_t comma = line.find(',');
    std::string_view part = line.substr(0, comma);
    if (std::size_t eq = part.find('='); eq != std::string_view::npos) {
      std::string_view name = TrimSpace(part.substr(0, eq));
      std::string value(StripQuotes(TrimSpace(part.substr(eq + 1))));
      if (name == "METHOD") out.method = std::move(value);
      else if (name == "URI") out.uri = std::move(value);
      else if (name == "IV") out.iv = std::move(value);
    }
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return out;
}

Result<Bytes16> parseIV(std::string_view text) {
  std::string hex = ToLowerASCII(TrimSpace(text));
  if (hex.starts_with("0x")) hex.erase(0, 2);
  if (hex.size() != 32) return Fail(Errorf("加密视频的 IV 长度异常（{} 个十六进制字符）", hex.size()));
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes16 iv{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Error::New("加密视频的 IV 不是合法十六进制"));
    iv[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return iv;
}

Result<std::vector<Variant>> parseVariants(const std::vector<std::string>& lines, std::string_view base) {
  std::vector<Variant> variants;
  bool awaiting = false;
  for (const auto& raw : lines) {
    std::string_view line = TrimSpace(raw);
    if (line.starts_with(kStreamInf)) {
      variants.push_back({std::string(line), {}});
      awaiting = true;
      continue;
    }
    if (!awaiting || line.empty() || line.starts_with("#")) continue;
    std::string eb = net::EscapeLoose(base), er = net::EscapeLoose(line);
    auto b = boost::urls::parse_uri(eb);
    if (!b) return Fail(Error::New("播放列表地址解析失败"));
    auto r = boost::urls::parse_uri_reference(er);
    boost::urls::url resolved;
    if (!r || !boost::urls::resolve(*b, *r, resolved)) return Fail(Error::New("播放列表中的分片地址解析失败"));
    variants.back().uri = std::string(resolved.buffer());
    awaiting = false;
  }
  return variants;
}

std::optional<std::size_t> pickVariant(const std::vector<Variant>& variants) {
  std::optional<std::size_t> chosen;
  std::int64_t best = -1;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].uri.empty()) continue;
    if (!chosen) chosen = i;
    auto bw = Bandwidth(variants[i].inf);
    if (bw && *bw > best) {
      best = *bw;
      chosen = i;
    }
  }
  return chosen;
}

}  // namespace skyvane::hlsdl
