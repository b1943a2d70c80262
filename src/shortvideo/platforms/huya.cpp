// Huya videos (虎牙视频, not live rooms). Links v.huya.com/play/<vid>.html. GET
// liveapi.huya.com/moment/getMomentContent?videoId=<vid> answers {status:200,
// data:{moment:{title, videoInfo{videoTitle, videoCover, uid, nickName, avatarUrl,
// definitions[]{url, height}}}}}; the tallest definition is taken.
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::huya {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL("https://liveapi.huya.com", "/moment/getMomentContent", {{"videoId", id}}),
                    {{"Referer", "https://v.huya.com/"}});
  if (!body) return Fail(body.error());
  return ParseMoment(*body);
}

}  // namespace

Result<VideoParseInfo> ParseMoment(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "huya moment");
  if (!doc) return Fail(doc.error());
  if (auto st = doc->Get("status").IntOr(-1); st != 200) return Fail(Errorf("huya: status {}: {}", st, doc->Get("message").StrOr()));
  JsonView v = doc->Get("data.moment.videoInfo");
  if (!v.Exists()) return Fail(Error::New("huya: the video is not available"));
  VideoParseInfo info;
  info.title = v.Get("videoTitle").StrOr(doc->Get("data.moment.title").StrOr());
  info.cover_url = v.Get("videoCover").StrOr();
  info.author.uid = v.Get("uid").StrOr();
  info.author.name = v.Get("nickName").StrOr();
  info.author.avatar = v.Get("avatarUrl").StrOr();
  std::int64_t tallest = -1;
  for (const auto& d : v.Get("definitions").Items()) {
    std::string url = d.Get("url").StrOr();
    std::int64_t h = d.Get("height").IntOr(0);
    if (!url.empty() && h > tallest) {
      tallest = h;
      info.video_url = url;
    }
  }
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "huya",
      .hosts = {"v.huya.com"},
      // The main site shows the same videos under /video/play/.
      .links = {IDLink(R"(^https?://v\.huya\.com/play/(?P<id>\d+)\.html)"),
                IDLink(R"(^https?://www\.huya\.com/video/play/(?P<id>\d+)\.html)")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::huya
