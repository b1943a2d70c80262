// Duxiaoshi (度小视, formerly 全民小视频). Share links xspshare.baidu.com/?vid=<vid>.
// GET quanmin.hao222.com/wise/growth/api/sv/immerse?source=share-h5&pd=qm_share_mvideo
// &_format=json&vid=<vid> answers {errno:0, data:{author{id, name, icon}, meta{title,
// poster, video_info{clarityUrl[]{key, url} (best last), video_url}}}}.
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::quanmin {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL("https://quanmin.hao222.com", "/wise/growth/api/sv/immerse",
                                  {{"source", "share-h5"}, {"pd", "qm_share_mvideo"}, {"_format", "json"}, {"vid", id}}));
  if (!body) return Fail(body.error());
  return ParseImmerse(*body);
}

}  // namespace

Result<VideoParseInfo> ParseImmerse(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "quanmin immerse");
  if (!doc) return Fail(doc.error());
  if (auto no = doc->Get("errno").IntOr(-1); no != 0) return Fail(Errorf("quanmin: errno {}: {}", no, doc->Get("error").StrOr()));
  JsonView d = doc->Get("data");
  VideoParseInfo info;
  info.title = d.Get("meta.title").StrOr();
  info.cover_url = d.Get("meta.poster").StrOr();
  info.author.uid = d.Get("author.id").StrOr();
  info.author.name = d.Get("author.name").StrOr();
  info.author.avatar = d.Get("author.icon").StrOr();
  for (const auto& c : d.Get("meta.video_info.clarityUrl").Items()) {
    if (auto u = c.Get("url").StrOr(); !u.empty()) info.video_url = u;
  }
  if (info.video_url.empty()) info.video_url = d.Get("meta.video_info.video_url").StrOr();
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "quanmin",
      .hosts = {"xspshare.baidu.com"},
      .links = {IDLink(R"(^https?://xspshare\.baidu\.com/[^?#]*\?(?:[^#]*&)?vid=(?P<id>\d+))"),
                // The player pages on the app's own host.
                IDLink(R"(^https?://quanmin\.hao222\.com/sv2\?(?:[^#]*&)?vid=(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::quanmin
