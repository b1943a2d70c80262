// Tencent Video (腾讯视频). Links v.qq.com/x/cover/<cid>/<vid>.html, v.qq.com/x/page/<vid>.html
// and m.v.qq.com/x/m/play?vid=<vid>. GET vv.video.qq.com/getinfo?vids=<vid>&platform=101001
// &otype=json&defn=shd answers `QZOutputJson={...};` with vl.vi[0] {ti (title), fn, fvkey,
// ul.ui[]{url}}: the media is ui[0].url + fn + "?vkey=" + fvkey (previews of paid titles
// only). The cover is the standard poster address of the vid.
#include <fmt/format.h>

#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::qqvideo {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL("https://vv.video.qq.com", "/getinfo",
                                  {{"vids", id}, {"platform", "101001"}, {"charge", "0"}, {"otype", "json"}, {"defn", "shd"}}),
                    {{"Referer", "https://v.qq.com/"}});
  if (!body) return Fail(body.error());
  return ParseGetInfo(*body, id);
}

}  // namespace

Result<VideoParseInfo> ParseGetInfo(std::string_view body, std::string_view id) {
  auto text = AssignedJSON(body, "QZOutputJson");
  if (!text) return Fail(Error::New("qqvideo: getinfo answer has no QZOutputJson"));
  auto doc = JsonDoc::Parse(*text, "qqvideo getinfo");
  if (!doc) return Fail(doc.error());
  JsonView vi = doc->Get("vl.vi[0]");
  if (!vi.Exists()) return Fail(Errorf("qqvideo: {} (code {})", doc->Get("msg").StrOr("video not available"), doc->Get("em").StrOr("?")));
  std::string host = FirstURL(vi.Get("ul.ui"));
  std::string fn = vi.Get("fn").StrOr();
  std::string key = vi.Get("fvkey").StrOr();
  if (host.empty() || fn.empty()) return Fail(Error::New("qqvideo: no playable file"));
  VideoParseInfo info;
  info.title = vi.Get("ti").StrOr();
  info.video_url = fmt::format("{}{}?vkey={}", host, fn, key);
  info.cover_url = fmt::format("https://puui.qpic.cn/vpic_cover/{0}/{0}_hz.jpg/496", id);
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "qqvideo",
      .hosts = {"v.qq.com"},
      .links =
          {
              IDLink(R"(^https?://v\.qq\.com/x/(?:cover/[0-9a-z]+|page)/(?P<id>[0-9a-z]{11})\.html)"),
              IDLink(R"(^https?://m\.v\.qq\.com/x/m/play\?(?:[^#]*&)?vid=(?P<id>[0-9a-z]{11}))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::qqvideo
