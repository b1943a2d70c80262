// Haokan (好看视频). Links haokan.baidu.com/v?vid=<vid> (also haokan.hao123.com). The video
// page assigns `window.__PRELOADED_STATE__ = {...}`: curVideoMeta {title, poster, playurl,
// clarityUrl[]{key, url} (best last), mth{mthid, author_name, author_photo}}.
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::haokan {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto html = f.Get(net::BuildURL("https://haokan.baidu.com", "/v", {{"vid", id}}));
  if (!html) return Fail(html.error());
  return ParseVideoPage(*html);
}

}  // namespace

Result<VideoParseInfo> ParseVideoPage(std::string_view html) {
  auto doc = PageJSON(html, "window.__PRELOADED_STATE__", "haokan video page", true);
  if (!doc) return Fail(doc.error());
  JsonView meta = doc->Get("curVideoMeta");
  if (!meta.Exists()) return Fail(Error::New("haokan: the page holds no video"));
  VideoParseInfo info;
  info.title = meta.Get("title").StrOr();
  info.cover_url = meta.Get("poster").StrOr();
  info.author.uid = meta.Get("mth.mthid").StrOr();
  info.author.name = meta.Get("mth.author_name").StrOr();
  info.author.avatar = meta.Get("mth.author_photo").StrOr();
  for (const auto& c : meta.Get("clarityUrl").Items()) {
    if (auto u = c.Get("url").StrOr(); !u.empty()) info.video_url = u;
  }
  if (info.video_url.empty()) info.video_url = meta.Get("playurl").StrOr();
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "haokan",
      .hosts = {"haokan.baidu.com", "haokan.hao123.com"},
      .links = {IDLink(R"(^https?://haokan\.(?:baidu|hao123)\.com/v\?(?:[^#]*&)?vid=(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::haokan
