// Meipai (美拍). Links www.meipai.com/media/<id>. The media page carries the video address
// scrambled in data-video="...": the first four characters, reversed, are a hexadecimal
// number whose decimal digits say where two fillers were inserted (the first two digits:
// offset and length of the first, counted from the front; the last two: of the second,
// counted from the back); without the fillers the rest is Base64 of the address. Title and
// cover come from the page's description and og:image meta tags.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include <re2/re2.h>

#include "core/codec.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::meipai {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto html = f.Get(fmt::format("https://www.meipai.com/media/{}", id));
  if (!html) return Fail(html.error());
  return ParseMediaPage(*html);
}

// Removes `len` characters at `pos` (a no-op past the end).
std::string Cut(const std::string& s, std::size_t pos, std::size_t len) {
  if (pos > s.size()) return s;
  return s.substr(0, pos) + s.substr(std::min(s.size(), pos + len));
}

}  // namespace

std::optional<std::string> DecodeVideo(std::string_view data) {
  if (data.size() < 8) return std::nullopt;
  std::string hex(data.substr(0, 4));
  std::reverse(hex.begin(), hex.end());
  char* end = nullptr;
  unsigned long n = std::strtoul(hex.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return std::nullopt;
  std::string digits = std::to_string(n);
  if (digits.size() != 4) return std::nullopt;
  auto d = [&](int i) { return static_cast<std::size_t>(digits[static_cast<std::size_t>(i)] - '0'); };
  std::string rest(data.substr(4));
  rest = Cut(rest, d(0), d(1));
  if (d(2) + d(3) > rest.size()) return std::nullopt;
  rest = Cut(rest, rest.size() - d(2) - d(3), d(3));
  auto url = Base64Decode(rest);
  if (!url || !url->starts_with("http")) return std::nullopt;
  return url;
}

Result<VideoParseInfo> ParseMediaPage(std::string_view html) {
  static const RE2 kData(R"re(data-video="([^"]+)")re");
  static const RE2 kDesc(R"re(<meta\s+name="description"\s+content="([^"]*)")re");
  static const RE2 kCover(R"re(<meta\s+property="og:image"\s+content="([^"]*)")re");
  static const RE2 kAuthor(R"re(<meta\s+name="author"\s+content="([^"]*)")re");
  auto data = FirstCapture(html, kData);
  if (!data) return Fail(Error::New("meipai: the page holds no video"));
  auto url = DecodeVideo(*data);
  if (!url) return Fail(Error::New("meipai: the video address cannot be decoded"));
  VideoParseInfo info;
  info.video_url = AbsoluteURL(*url);
  info.title = HtmlUnescape(FirstCapture(html, kDesc).value_or(""));
  info.cover_url = AbsoluteURL(HtmlUnescape(FirstCapture(html, kCover).value_or("")));
  info.author.name = HtmlUnescape(FirstCapture(html, kAuthor).value_or(""));
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "meipai",
      .hosts = {"meipai.com"},
      .links = {IDLink(R"(^https?://(?:www\.|m\.)?meipai\.com/media/(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::meipai
