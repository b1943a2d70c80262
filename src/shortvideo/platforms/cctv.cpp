// CCTV (央视网). Video pages such as tv.cctv.com/2024/01/05/VIDE....shtml carry the video's
// guid in a script (`var guid = "<32 hex>"`); parse by id takes that guid. GET
// vdn.apps.cntv.cn/api/getHttpVideoInfo.do?pid=<guid> answers {title, image, hls_url,
// play_channel}, the HLS playlist being the media address. Pages of the older *.cntv.cn
// sites are read the same way; their /video/<set>/<guid> addresses carry the guid.
#include <re2/re2.h>

#include "core/codec.hpp"
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::cctv {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view guid) {
  auto body = f.Get(net::BuildURL("https://vdn.apps.cntv.cn", "/api/getHttpVideoInfo.do", {{"pid", guid}}));
  if (!body) return Fail(body.error());
  return ParseVideoInfo(*body);
}

Result<VideoParseInfo> Share(const Fetcher& f, std::string_view url) {
  auto link = MatchLink(Get(), url);
  if (!link) return Fail(Errorf("cctv: unrecognised share url {}", url));
  if (link->kind == LinkKind::ID) return ByID(f, link->id);
  auto html = f.Get(url, {{"User-Agent", std::string(kDesktopUserAgent)}});
  if (!html) return Fail(html.error());
  auto guid = ParseGuid(*html);
  if (!guid) return Fail(Error::New("cctv: the page names no video guid"));
  return ByID(f, *guid);
}

}  // namespace

std::optional<std::string> ParseGuid(std::string_view html) {
  static const RE2 kGuid(R"re((?:var\s+guid|guid_Ad_VideoCode)\s*=\s*["']([0-9a-fA-F]{32})["'])re");
  return FirstCapture(html, kGuid);
}

Result<VideoParseInfo> ParseVideoInfo(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "cctv video info");
  if (!doc) return Fail(doc.error());
  VideoParseInfo info;
  info.title = doc->Get("title").StrOr();
  info.cover_url = doc->Get("image").StrOr();
  info.author.name = doc->Get("play_channel").StrOr();
  info.video_url = doc->Get("hls_url").StrOr();
  if (info.video_url.empty()) return Fail(Errorf("cctv: no playlist for this video ({})", doc->Get("status").StrOr("?")));
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "cctv",
      .hosts = {"cctv.com", "cctv.cn"},
      .links = {PageLink(R"(^https?://(?:[a-z0-9-]+\.)*cctv\.(?:com|cn)/\d{4}/\d{2}/\d{2}/[A-Za-z0-9]+\.shtml)"),
                // The older cntv.cn sites: dated pages like the ones above, and video pages
                // whose last segment is the guid itself.
                PageLink(R"(^https?://(?:[a-z0-9-]+\.)+cntv\.cn/\d{4}/\d{2}/\d{2}/[A-Za-z0-9]+\.shtml)"),
                IDLink(R"(^https?://(?:[a-z0-9-]+\.)+cntv\.cn/video/[A-Za-z0-9]+/(?P<id>[0-9a-fA-F]{32})(?:[/?#]|$))")},
      .share = Share,
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::cctv
