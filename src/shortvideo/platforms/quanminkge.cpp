// WeSing (全民K歌). Share links kg.qq.com/node/play?s=<share id> (also node.kg.qq.com). The
// play page assigns `window.__DATA__ = {...}`: detail {content (title), nick, uid, avatar,
// cover, playurl_video (MV), playurl (the song's audio)}.
#include <fmt/format.h>

#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::quanminkge {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto html = f.Get(net::BuildURL("https://kg.qq.com", "/node/play", {{"s", id}}));
  if (!html) return Fail(html.error());
  return ParsePlayPage(*html);
}

}  // namespace

Result<VideoParseInfo> ParsePlayPage(std::string_view html) {
  auto doc = PageJSON(html, "window.__DATA__", "quanminkge play page");
  if (!doc) return Fail(doc.error());
  JsonView d = doc->Get("detail");
  if (!d.Exists()) return Fail(Error::New("quanminkge: the page holds no song"));
  VideoParseInfo info;
  info.title = d.Get("content").StrOr();
  info.author.uid = d.Get("uid").StrOr();
  info.author.name = d.Get("nick").StrOr();
  info.author.avatar = d.Get("avatar").StrOr();
  info.cover_url = d.Get("cover").StrOr();
  info.music_url = d.Get("playurl").StrOr();
  info.video_url = d.Get("playurl_video").StrOr();
  // An audio-only song: the audio is the media.
  if (info.video_url.empty()) info.video_url = info.music_url;
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "quanminkge",
      .hosts = {"kg.qq.com"},
      // kg2.qq.com, kg3.qq.com, … are the same site under numbered hosts.
      .links = {IDLink(R"(^https?://(?:node\.)?kg\d?\.qq\.com/(?:node/)?play\?(?:[^#]*&)?s=(?P<id>[0-9A-Za-z_-]+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::quanminkge
