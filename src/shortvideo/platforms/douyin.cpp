// Douyin (抖音). Short links v.douyin.com/<code>/ redirect to the share page
// www.iesdouyin.com/share/video/<id>/ (notes and slides use /share/note/ and /share/slides/,
// and are served by the same page). The page, requested with a mobile User-Agent and the
// parser's Douyin cookie (ParserOptions::douyin_cookie), carries its data in `window._ROUTER_DATA = {...}`:
// loaderData["video_(id)/page" | "note_(id)/page"].videoInfoRes.item_list[0] with desc,
// author, video.play_addr, video.cover, music.play_url and images[] (a live photo's clip in
// images[].video.play_addr). The watermark-free address swaps "playwm" for "play".
#include <fmt/format.h>

#include "core/strings.hpp"
#include "shortvideo/cookie.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::douyin {

namespace {

constexpr std::string_view kSharePage = "https://www.iesdouyin.com/share/video/";

std::string NoWatermark(std::string url) { return ReplaceAll(std::move(url), "/playwm/", "/play/"); }

std::string PlayURL(const JsonView& play_addr) {
  std::string url = FirstURL(play_addr.Get("url_list"));
  if (!url.empty()) return NoWatermark(url);
  std::string uri = play_addr.Get("uri").StrOr();
  if (uri.empty()) return {};
  return fmt::format("https://aweme.snssdk.com/aweme/v1/play/?video_id={}&ratio=1080p&line=0", uri);
}

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  const auto& jar = f.Options().douyin_cookie;
  std::string cookie = jar ? Trimmed(jar->Get()) : std::string();
  if (cookie.empty()) return Fail(ErrDouyinCookieMissing);
  auto html = f.Get(fmt::format("{}{}/", kSharePage, id), {{"Cookie", cookie}, {"Referer", "https://www.douyin.com/"}});
  if (!html) return Fail(html.error());
  return ParseSharePage(*html);
}

}  // namespace

Result<VideoParseInfo> ParseSharePage(std::string_view html) {
  auto doc = PageJSON(html, "window._ROUTER_DATA", "douyin share page");
  if (!doc) return Fail(doc.error());
  JsonView res;
  for (const auto& [key, page] : doc->Get("loaderData").Members()) {
    if (page.Get("videoInfoRes").Exists()) res = page.Get("videoInfoRes");
  }
  if (!res.Exists()) return Fail(Error::New("douyin share page: no videoInfoRes"));
  JsonView item = res.Get("item_list[0]");
  if (!item.Exists()) {
    std::string why = res.Get("filter_list[0].detail_msg").StrOr(res.Get("filter_list[0].filter_reason").StrOr());
    return Fail(Errorf("douyin: the post is not available{}", why.empty() ? "" : ": " + why));
  }
  VideoParseInfo info;
  info.author.uid = item.Get("author.sec_uid").StrOr(item.Get("author.uid").StrOr());
  info.author.name = item.Get("author.nickname").StrOr();
  info.author.avatar = FirstURL(item.Get("author.avatar_thumb.url_list"));
  info.title = item.Get("desc").StrOr();
  info.cover_url = FirstURL(item.Get("video.cover.url_list"));
  if (info.cover_url.empty()) info.cover_url = FirstURL(item.Get("video.origin_cover.url_list"));
  info.music_url = FirstURL(item.Get("music.play_url.url_list"));
  if (info.music_url.empty()) info.music_url = item.Get("music.play_url.uri").StrOr();
  for (const auto& img : item.Get("images").Items()) {
    ImgInfo out;
    out.url = FirstURL(img.Get("url_list"));
    out.live_photo_url = PlayURL(img.Get("video.play_addr"));
    if (!out.url.empty()) info.images.push_back(std::move(out));
  }
  // A picture post also carries a placeholder video (its music); it is not the media.
  if (info.images.empty()) info.video_url = PlayURL(item.Get("video.play_addr"));
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "douyin",
      .hosts = {"v.douyin.com", "www.iesdouyin.com", "www.douyin.com"},
      .links =
          {
              ShortLink(R"(^https?://v\.douyin\.com/[A-Za-z0-9_-]+/?(?:[?#]|$))"),
              IDLink(R"(^https?://www\.iesdouyin\.com/share/(?:video|note|slides)/(?P<id>\d+))"),
              IDLink(R"(^https?://www\.douyin\.com/(?:video|note)/(?P<id>\d+))"),
              IDLink(R"(^https?://www\.douyin\.com/[^?#]*\?(?:[^#]*&)?modal_id=(?P<id>\d+))"),
              // The 精选 site's mobile video pages.
              IDLink(R"(^https?://jingxuan\.douyin\.com/m/video/(?P<id>\d+))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::douyin
