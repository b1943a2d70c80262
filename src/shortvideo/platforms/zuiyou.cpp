// Zuiyou (最右). Share links share.xiaochuankeji.cn/hybrid/share/post?pid=<pid>. POST
// share.xiaochuankeji.cn/planck/share/post/detail with {"pid":<pid>,"h_av":"5.2.13.011"}
// answers {ret:1, data:{post:{content, member{id, name, avatar_urls.origin.urls[]},
// imgs[]{id}, videos{"<img id>":{url, cover_urls[]}}}}}.
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::zuiyou {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto pid = ParseInt64(id);
  if (!pid) return Fail(Errorf("zuiyou: post id {} is not a number", id));
  std::string req = json::Encode(json::object{{"pid", *pid}, {"h_av", "5.2.13.011"}});
  auto body = f.Post("https://share.xiaochuankeji.cn/planck/share/post/detail", req, "application/json",
                     {{"Referer", "https://share.xiaochuankeji.cn/"}});
  if (!body) return Fail(body.error());
  return ParsePost(*body);
}

}  // namespace

Result<VideoParseInfo> ParsePost(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "zuiyou post");
  if (!doc) return Fail(doc.error());
  if (doc->Get("ret").IntOr(0) != 1) return Fail(Errorf("zuiyou: {}", doc->Get("msg").StrOr("post not available")));
  JsonView post = doc->Get("data.post");
  VideoParseInfo info;
  info.title = post.Get("content").StrOr();
  info.author.uid = post.Get("member.id").StrOr();
  info.author.name = post.Get("member.name").StrOr();
  info.author.avatar = FirstURL(post.Get("member.avatar_urls.origin.urls"));
  std::string img = post.Get("imgs[0].id").StrOr();
  if (!img.empty()) {
    JsonView video = post.Get("videos").Key(img);
    info.video_url = video.Get("url").StrOr();
    info.cover_url = FirstURL(video.Get("cover_urls"));
    if (info.cover_url.empty()) info.cover_url = fmt::format("https://file.izuiyou.com/img/view/id/{}", img);
  }
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "zuiyou",
      .hosts = {"share.xiaochuankeji.cn"},
      // Both of the app's share hosts serve the same post pages.
      .links = {IDLink(R"(^https?://share\.xiaochuankeji\.cn/hybrid/share/post\?(?:[^#]*&)?pid=(?P<id>\d+))"),
                IDLink(R"(^https?://share\.izuiyou\.com/hybrid/share/post\?(?:[^#]*&)?pid=(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::zuiyou
