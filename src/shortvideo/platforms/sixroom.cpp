// 6.cn (6间房) short videos. Links m.6.cn/v/<vid> and v.6.cn/minivideo/<vid>. GET
// v.6.cn/coop/mobile/index.php?padapi=minivideo-watchVideo.php&av=3.0&vid=<vid> answers
// {flag:"001", content:{title, playurl, picurl, uid, alias, picuser}}.
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::sixroom {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL(
      "https://v.6.cn", "/coop/mobile/index.php",
      {{"padapi", "minivideo-watchVideo.php"}, {"av", "3.0"}, {"encpass", ""}, {"logiuid", ""}, {"isnew", "1"},
       {"from", "0"}, {"vid", id}}));
  if (!body) return Fail(body.error());
  return ParseWatchVideo(*body);
}

}  // namespace

Result<VideoParseInfo> ParseWatchVideo(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "sixroom watchVideo");
  if (!doc) return Fail(doc.error());
  if (doc->Get("flag").StrOr() != "001") return Fail(Errorf("sixroom: {}", doc->Get("content").StrOr("video not available")));
  JsonView c = doc->Get("content");
  VideoParseInfo info;
  info.title = c.Get("title").StrOr();
  info.video_url = c.Get("playurl").StrOr();
  info.cover_url = c.Get("picurl").StrOr();
  info.author.uid = c.Get("uid").StrOr();
  info.author.name = c.Get("alias").StrOr();
  info.author.avatar = c.Get("picuser").StrOr();
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "sixroom",
      .hosts = {"6.cn"},
      .links = {IDLink(R"(^https?://(?:m\.6\.cn/v|v\.6\.cn/minivideo)/(?P<id>\d+))"),
                IDLink(R"(^https?://v\.6\.cn/minivideo/[^?#]*\?(?:[^#]*&)?vid=(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::sixroom
