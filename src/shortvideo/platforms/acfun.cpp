// AcFun videos. Links www.acfun.cn/v/ac<id> and m.acfun.cn/v/?ac=<id>. The video page
// assigns `window.videoInfo = {...}`: title, coverUrl, user{id, name, headUrl} and
// currentVideoInfo.ksPlayJson, a JSON text whose adaptationSet[0].representation[]{url,
// height} lists HLS renditions; the tallest is taken.
#include <fmt/format.h>

#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::acfun {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto html = f.Get(fmt::format("https://www.acfun.cn/v/ac{}", id),
                    {{"User-Agent", std::string(kDesktopUserAgent)}, {"Referer", "https://www.acfun.cn/"}});
  if (!html) return Fail(html.error());
  return ParseVideoPage(*html);
}

}  // namespace

Result<VideoParseInfo> ParseVideoPage(std::string_view html) {
  auto doc = PageJSON(html, "window.videoInfo", "acfun video page");
  if (!doc) return Fail(doc.error());
  VideoParseInfo info;
  info.title = doc->Get("title").StrOr();
  info.cover_url = doc->Get("coverUrl").StrOr();
  info.author.uid = doc->Get("user.id").StrOr();
  info.author.name = doc->Get("user.name").StrOr();
  info.author.avatar = doc->Get("user.headUrl").StrOr();
  auto play = JsonDoc::Parse(doc->Get("currentVideoInfo.ksPlayJson").StrOr(), "acfun ksPlayJson");
  if (!play) return Fail(play.error());
  std::int64_t tallest = -1;
  for (const auto& r : play->Get("adaptationSet[0].representation").Items()) {
    std::string url = r.Get("url").StrOr();
    std::int64_t h = r.Get("height").IntOr(0);
    if (!url.empty() && h > tallest) {
      tallest = h;
      info.video_url = url;
    }
  }
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "acfun",
      .hosts = {"acfun.cn"},
      .links =
          {
              // ac<id>_<n> is part n of a multi-part video: the id keeps it, the page of that
              // address is the part's page.
              IDLink(R"(^https?://(?:www\.)?acfun\.cn/v/ac(?P<id>\d+(?:_\d+)?))"),
              IDLink(R"(^https?://m\.acfun\.cn/v/\?(?:[^#]*&)?ac=(?P<id>\d+))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::acfun
