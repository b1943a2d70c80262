// Xigua (西瓜视频). Short links v.ixigua.com/<code>/ redirect to www.ixigua.com/<id>. The
// video page (desktop User-Agent) assigns `window._SSR_HYDRATED_DATA = {...}` (with bare
// `undefined`s): anyVideo.gidInformation.packerData.video {title, user_info{user_id, name,
// avatar_url}, poster_url, videoResource.normal.video_list{video_1..n: {vheight,
// main_url (Base64 of the address)}}}; the tallest rendition is taken.
#include <fmt/format.h>

#include "core/codec.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::xigua {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto html = f.Get(fmt::format("https://www.ixigua.com/{}", id),
                    {{"User-Agent", std::string(kDesktopUserAgent)}, {"Referer", "https://www.ixigua.com/"}});
  if (!html) return Fail(html.error());
  return ParseVideoPage(*html);
}

}  // namespace

Result<VideoParseInfo> ParseVideoPage(std::string_view html) {
  auto doc = PageJSON(html, "window._SSR_HYDRATED_DATA", "xigua video page", true);
  if (!doc) return Fail(doc.error());
  JsonView v = doc->Get("anyVideo.gidInformation.packerData.video");
  if (!v.Exists()) return Fail(Error::New("xigua: the page holds no video"));
  VideoParseInfo info;
  info.title = v.Get("title").StrOr();
  info.author.uid = v.Get("user_info.user_id").StrOr();
  info.author.name = v.Get("user_info.name").StrOr();
  info.author.avatar = v.Get("user_info.avatar_url").StrOr();
  info.cover_url = v.Get("poster_url").StrOr();
  std::int64_t best = -1;
  for (const auto& [name, r] : v.Get("videoResource.normal.video_list").Members()) {
    std::int64_t h = r.Get("vheight").IntOr(0);
    auto url = Base64Decode(r.Get("main_url").StrOr());
    if (!url || url->empty() || h <= best) continue;
    best = h;
    info.video_url = *url;
  }
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "xigua",
      .hosts = {"ixigua.com"},
      .links =
          {
              ShortLink(R"(^https?://v\.ixigua\.com/[A-Za-z0-9]+/?(?:[?#]|$))"),
              IDLink(R"(^https?://(?:www\.|m\.)?ixigua\.com/(?:video/)?(?P<id>\d{10,})(?:[/?#]|$))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::xigua
