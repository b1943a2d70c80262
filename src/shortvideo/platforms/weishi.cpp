// Weishi (微视). Share links isee.weishi.qq.com/ws/app-pages/share/index.html?id=<feed id>.
// POST h5.weishi.qq.com/webapp/json/weishi/WSH5GetPlayPage with {"feedid":"<id>"} answers
// {ret:0, data:{feeds:[{feed_desc, video_url, poster{id, nick, avatar},
// video_cover.static_cover.url, music_info?}], errmsg}}.
#include "core/json.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::weishi {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  std::string req = json::Encode(json::object{{"feedid", std::string(id)}, {"recommendtype", 0}});
  auto body = f.Post("https://h5.weishi.qq.com/webapp/json/weishi/WSH5GetPlayPage", req, "application/json",
                     {{"Referer", "https://isee.weishi.qq.com/"}});
  if (!body) return Fail(body.error());
  return ParsePlayPage(*body);
}

}  // namespace

Result<VideoParseInfo> ParsePlayPage(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "weishi play page");
  if (!doc) return Fail(doc.error());
  if (auto ret = doc->Get("ret").IntOr(-1); ret != 0) {
    return Fail(Errorf("weishi: ret {}: {}", ret, doc->Get("msg").StrOr(doc->Get("data.errmsg").StrOr())));
  }
  JsonView feed = doc->Get("data.feeds[0]");
  if (!feed.Exists()) return Fail(Errorf("weishi: {}", doc->Get("data.errmsg").StrOr("the video is not available")));
  VideoParseInfo info;
  info.title = feed.Get("feed_desc").StrOr();
  info.author.uid = feed.Get("poster.id").StrOr();
  info.author.name = feed.Get("poster.nick").StrOr();
  info.author.avatar = feed.Get("poster.avatar").StrOr();
  info.video_url = feed.Get("video_url").StrOr();
  info.cover_url = feed.Get("video_cover.static_cover.url").StrOr(FirstURL(feed.Get("images")));
  info.music_url = feed.Get("music_info.playUrl").StrOr();
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "weishi",
      .hosts = {"isee.weishi.qq.com"},
      .links = {IDLink(
                    R"(^https?://isee\.weishi\.qq\.com/ws/app-pages/share/index\.html\?(?:[^#]*&)?id=(?P<id>[0-9A-Za-z]+))"),
                // The older H5 feed pages.
                IDLink(R"(^https?://h5\.weishi\.qq\.com/weishi/feed/(?P<id>[0-9A-Za-z]+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::weishi
