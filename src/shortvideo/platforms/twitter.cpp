// X (Twitter). Links x.com/<user>/status/<id> (also twitter.com, mobile.twitter.com) and
// t.co/<code> short links. The public embed API answers without a login:
//   GET cdn.syndication.twimg.com/tweet-result?id=<id>&lang=en&token=<token>
// where token is the embed script's own derivation from the id, (id / 1e15 * π) written in
// base 36 with every "0" and "." removed. Answer: {__typename:"Tweet", text, user{id_str,
// name, profile_image_url_https}, mediaDetails[]{type "photo"|"video"|"animated_gif",
// media_url_https, video_info.variants[]{content_type, bitrate, url}}}; a deleted or
// protected post is a "TweetTombstone" or 404.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::twitter {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL("https://cdn.syndication.twimg.com", "/tweet-result",
                                  {{"id", id}, {"lang", "en"}, {"token", EmbedToken(id)}}),
                    {{"User-Agent", std::string(kDesktopUserAgent)}});
  if (!body) return Fail(body.error());
  return ParseTweet(*body);
}

// The best MP4 rendition of a video: highest bitrate.
std::string BestMP4(const JsonView& variants) {
  std::string best;
  std::int64_t rate = -1;
  for (const auto& v : variants.Items()) {
    if (v.Get("content_type").StrOr() != "video/mp4") continue;
    std::int64_t b = v.Get("bitrate").IntOr(0);
    if (b > rate && !v.Get("url").StrOr().empty()) {
      rate = b;
      best = v.Get("url").StrOr();
    }
  }
  return best;
}

}  // namespace

// Number.prototype.toString(radix) of JavaScript for finite values: fraction digits only
// as far as the double's precision reaches, rounded half to even, as V8 writes them.
std::string JsRadixString(double value, int radix) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  bool negative = value < 0;
  if (negative) value = -value;
  double integer = std::floor(value);
  double fraction = value - integer;
  double delta = 0.5 * (std::nextafter(value, std::numeric_limits<double>::infinity()) - value);
  delta = std::max(std::nextafter(0.0, 1.0), delta);
  std::string frac;
  if (fraction >= delta) {
    do {
      fraction *= radix;
      delta *= radix;
      int digit = static_cast<int>(fraction);
      frac.push_back(kDigits[digit]);
      fraction -= digit;
      if (fraction > 0.5 || (fraction == 0.5 && (digit & 1))) {
        if (fraction + delta > 1) {
          // Round up, carrying into earlier digits (and into the integer part at the end).
          while (true) {
            if (frac.empty()) {
              integer += 1;
              break;
            }
            char c = frac.back();
            frac.pop_back();
            int d = c > '9' ? (c - 'a' + 10) : (c - '0');
            if (d + 1 < radix) {
              frac.push_back(kDigits[d + 1]);
              break;
            }
          }
          break;
        }
      }
    } while (fraction >= delta);
  }
  std::string whole;
  // Digits below the double's precision are written as zeros.
  while (std::ilogb(integer / radix) > 52) {
    integer /= radix;
    whole.push_back('0');
  }
  do {
    double rem = std::fmod(integer, radix);
    whole.push_back(kDigits[static_cast<int>(rem)]);
    integer = (integer - rem) / radix;
  } while (integer > 0);
  if (negative) whole.push_back('-');
  std::reverse(whole.begin(), whole.end());
  return frac.empty() ? whole : whole + "." + frac;
}

std::string EmbedToken(std::string_view id) {
  double n = std::strtod(std::string(id).c_str(), nullptr);
  std::string s = JsRadixString(n / 1e15 * M_PI, 36);
  std::string out;
  for (char c : s) {
    if (c != '0' && c != '.') out.push_back(c);
  }
  return out;
}

Result<VideoParseInfo> ParseTweet(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "twitter tweet");
  if (!doc) return Fail(doc.error());
  std::string type = doc->Get("__typename").StrOr();
  if (type == "TweetTombstone" || !doc->Get("user").Exists()) {
    return Fail(Error::New("twitter: the post is unavailable (deleted, protected or age-restricted)"));
  }
  VideoParseInfo info;
  info.title = doc->Get("text").StrOr();
  info.author.uid = doc->Get("user.id_str").StrOr();
  info.author.name = doc->Get("user.name").StrOr();
  info.author.avatar = doc->Get("user.profile_image_url_https").StrOr();
  for (const auto& media : doc->Get("mediaDetails").Items()) {
    std::string kind = media.Get("type").StrOr();
    std::string poster = media.Get("media_url_https").StrOr();
    if (kind == "photo") {
      if (!poster.empty()) info.images.push_back({poster, ""});
    } else if ((kind == "video" || kind == "animated_gif") && info.video_url.empty()) {
      info.video_url = BestMP4(media.Get("video_info.variants"));
      info.cover_url = poster;
    }
  }
  // A post mixing photos and a video is answered as the video.
  if (!info.video_url.empty()) info.images.clear();
  if (info.cover_url.empty() && !info.images.empty()) info.cover_url = info.images[0].url;
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "twitter",
      .hosts = {"x.com", "twitter.com", "t.co"},
      .links =
          {
              ShortLink(R"(^https?://t\.co/[A-Za-z0-9]+/?(?:[?#]|$))"),
              IDLink(R"(^https?://(?:www\.|mobile\.)?(?:x|twitter)\.com/[A-Za-z0-9_]+/status(?:es)?/(?P<id>\d+))"),
              IDLink(R"(^https?://(?:www\.|mobile\.)?(?:x|twitter)\.com/i/web/status/(?P<id>\d+))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::twitter
