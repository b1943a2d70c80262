// Weibo (微博). Two kinds of links:
// - videos: video.weibo.com/show?fid=<oid> and weibo.com/tv/show/<oid> (oid "1034:<digits>"),
//   read with POST h5.video.weibo.com/api/component?page=/show/<oid> and the form
//   data={"Component_Play_Playinfo":{"oid":"<oid>"}}; the answer {code:"100000", data:
//   {Component_Play_Playinfo: {title, author, author_id, avatar, cover_image, urls{label: url}}}}
//   lists renditions best first, as protocol-relative addresses;
// - posts: weibo.com/<uid>/<mid>, read with GET m.weibo.cn/statuses/show?id=<mid>:
//   {ok:1, data:{text (HTML), user{id, screen_name, profile_image_url}, pics[]{large.url,
//   videoSrc}, page_info{type, page_pic.url, media_info{mp4_720p_mp4, mp4_hd_url, stream_url}}}}.
// Parse by id takes either form of id. Links of the mobile site (m.weibo.cn/status/<mid>,
// m.weibo.cn/detail/<mid>) are posts; the app's share pages (mapp.api.weibo.cn/fx/<hash>.html)
// are taken as short links to them (not checked against the live site).
#include <fmt/format.h>

#include "core/json.hpp"
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::weibo {

namespace {

constexpr std::string_view kComponent = "https://h5.video.weibo.com/api/component";
constexpr std::string_view kStatus = "https://m.weibo.cn/statuses/show";

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  if (id.find(':') != std::string_view::npos) {
    std::string page = fmt::format("/show/{}", id);
    std::string data = json::Encode(json::object{{"Component_Play_Playinfo", json::object{{"oid", std::string(id)}}}});
    auto body = f.Post(net::BuildURL(kComponent, "", {{"page", page}}), net::FormEncode({{"data", data}}),
                       "application/x-www-form-urlencoded",
                       {{"Referer", fmt::format("https://h5.video.weibo.com{}", page)}});
    if (!body) return Fail(body.error());
    return ParseComponent(*body);
  }
  auto body = f.Get(net::BuildURL(kStatus, "", {{"id", id}}), {{"Referer", "https://m.weibo.cn/"}});
  if (!body) return Fail(body.error());
  return ParseStatus(*body);
}

}  // namespace

Result<VideoParseInfo> ParseComponent(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "weibo component");
  if (!doc) return Fail(doc.error());
  std::string code = doc->Get("code").StrOr();
  JsonView play = doc->Get("data.Component_Play_Playinfo");
  if (code != "100000" || !play.Exists()) {
    return Fail(Errorf("weibo: video answer code {}: {}", code.empty() ? "?" : code, doc->Get("msg").StrOr()));
  }
  VideoParseInfo info;
  info.title = play.Get("title").StrOr();
  info.author.uid = play.Get("author_id").StrOr();
  info.author.name = play.Get("author").StrOr();
  info.author.avatar = AbsoluteURL(play.Get("avatar").StrOr());
  info.cover_url = AbsoluteURL(play.Get("cover_image").StrOr());
  for (const auto& [label, url] : play.Get("urls").Members()) {
    if (!url.StrOr().empty()) {
      info.video_url = AbsoluteURL(url.StrOr());
      break;
    }
  }
  if (info.video_url.empty()) info.video_url = AbsoluteURL(play.Get("stream_url").StrOr());
  return info;
}

Result<VideoParseInfo> ParseStatus(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "weibo status");
  if (!doc) return Fail(doc.error());
  if (doc->Get("ok").IntOr(0) != 1) return Fail(Errorf("weibo: status answer not ok: {}", doc->Get("msg").StrOr()));
  JsonView s = doc->Get("data");
  VideoParseInfo info;
  info.title = PlainText(s.Get("text").StrOr());
  info.author.uid = s.Get("user.id").StrOr();
  info.author.name = s.Get("user.screen_name").StrOr();
  info.author.avatar = s.Get("user.profile_image_url").StrOr();
  for (const auto& pic : s.Get("pics").Items()) {
    ImgInfo img{pic.Get("large.url").StrOr(pic.Get("url").StrOr()), pic.Get("videoSrc").StrOr()};
    if (!img.url.empty()) info.images.push_back(std::move(img));
  }
  JsonView page = s.Get("page_info");
  if (page.Get("type").StrOr() == "video") {
    info.cover_url = page.Get("page_pic.url").StrOr();
    for (const char* key : {"mp4_720p_mp4", "mp4_hd_url", "stream_url_hd", "mp4_sd_url", "stream_url"}) {
      info.video_url = page.Get("media_info").Key(key).StrOr();
      if (!info.video_url.empty()) break;
    }
  }
  if (info.cover_url.empty() && !info.images.empty()) info.cover_url = info.images[0].url;
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "weibo",
      .hosts = {"weibo.com"},
      .links =
          {
              IDLink(R"(^https?://(?:h5\.)?video\.weibo\.com/show\?(?:[^#]*&)?fid=(?P<id>\d+:[0-9A-Za-z]+))"),
              IDLink(R"(^https?://(?:www\.|m\.)?weibo\.com/tv/show/(?P<id>\d+:[0-9A-Za-z]+))"),
              IDLink(R"(^https?://(?:www\.|m\.)?weibo\.com/\d+/(?P<id>[0-9A-Za-z]{9,16})(?:[/?#]|$))"),
              // The mobile site's post pages, by mid or by its base-62 form.
              IDLink(R"(^https?://m\.weibo\.cn/(?:status|detail)/(?P<id>[0-9A-Za-z]{9,16})(?:[/?#]|$))"),
              // The app's share page redirects to the post's mobile page.
              ShortLink(R"(^https?://mapp\.api\.weibo\.cn/fx/[0-9A-Za-z]+\.html(?:[?#]|$))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::weibo
