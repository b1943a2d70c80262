// The playlist text functions on arbitrary playlists: line splitting, master variants and
// the choice among them, key attributes, IVs and address resolution. Besides memory errors
// it checks that the lines are the text without its CR LF pairs, that every variant
// address that came out is an absolute URL, that the chosen variant has one, and that an
// IV that parsed reads back the same from its own hex form.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "hlsdl/playlist.hpp"
#include "support.hpp"

namespace hlsdl = skyvane::hlsdl;

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string WithoutCRLF(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

void CheckVariants(const std::vector<std::string>& lines, std::string_view base) {
  auto variants = hlsdl::parseVariants(lines, base);
  if (!variants) return;
  for (const auto& v : *variants) {
    if (v.uri.empty()) continue;
    FUZZ_CHECK(boost::urls::parse_uri(v.uri).has_value(), "variant address is not an absolute URL");
  }
  if (auto chosen = hlsdl::pickVariant(*variants)) {
    FUZZ_CHECK(*chosen < variants->size() && !(*variants)[*chosen].uri.empty(), "chose a variant without address");
  }
}

void CheckIV(std::string_view text) {
  auto iv = hlsdl::parseIV(text);
  if (!iv) return;
  std::string hex = "0x";
  for (std::uint8_t b : *iv) hex += fmt::format("{:02X}", b);
  auto again = hlsdl::parseIV(hex);
  FUZZ_CHECK(again && *again == *iv, "IV does not read back from its hex form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = hlsdl::splitLines(text);
  FUZZ_CHECK(Join(lines) == WithoutCRLF(text), "lines are not the text");

  // The address the playlist came from, as the downloader has it, and the first line taken
  // as one (a master playlist's own address is whatever the server redirected to).
  CheckVariants(lines, "https://cdn.example.com/vod/master.m3u8?token=a%20b");
  CheckVariants(lines, lines.front());

  for (const auto& line : lines) {
    if (line.starts_with("#EXT-X-KEY")) {
      auto attrs = hlsdl::parseKeyAttrs(line);
      CheckIV(attrs.iv);
      hlsdl::resolveURL("https://cdn.example.com/vod/index.m3u8", attrs.uri);
    } else if (!line.empty() && line[0] != '#') {
      hlsdl::resolveURL("https://cdn.example.com/vod/index.m3u8", line);
      hlsdl::resolveURL(lines.front(), line);
    }
  }
  CheckIV(text);
  return 0;
}
