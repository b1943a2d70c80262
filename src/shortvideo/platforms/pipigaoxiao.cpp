// Pipigaoxiao (皮皮搞笑). Share links h5.pipigx.com/pp/post/<pid>. POST
// h5.pipigx.com/ppapi/share/fetch_content with {"pid":<pid>,"type":"post","mid":null}
// answers {ret:1, data:{post:{content, member{id, name, avatar_urls...}, imgs[]{id},
// videos{"<img id>":{url, cover_urls[]}}}}}: the post's first image is the video's poster.
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::pipigaoxiao {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto pid = ParseInt64(id);
  if (!pid) return Fail(Errorf("pipigaoxiao: post id {} is not a number", id));
  std::string req = json::Encode(json::object{{"pid", *pid}, {"type", "post"}, {"mid", nullptr}});
  auto body = f.Post("https://h5.pipigx.com/ppapi/share/fetch_content", req, "application/json",
                     {{"Referer", "https://h5.pipigx.com/"}});
  if (!body) return Fail(body.error());
  return ParsePost(*body);
}

}  // namespace

Result<VideoParseInfo> ParsePost(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "pipigaoxiao post");
  if (!doc) return Fail(doc.error());
  if (doc->Get("ret").IntOr(0) != 1) return Fail(Errorf("pipigaoxiao: {}", doc->Get("msg").StrOr("post not available")));
  JsonView post = doc->Get("data.post");
  VideoParseInfo info;
  info.title = post.Get("content").StrOr();
  info.author.uid = post.Get("member.id").StrOr();
  info.author.name = post.Get("member.name").StrOr();
  std::string img = post.Get("imgs[0].id").StrOr();
  if (!img.empty()) {
    JsonView video = post.Get("videos").Key(img);
    info.video_url = video.Get("url").StrOr();
    info.cover_url = FirstURL(video.Get("cover_urls"));
    if (info.cover_url.empty()) info.cover_url = fmt::format("https://file.ippzone.com/img/view/id/{}", img);
  }
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "pipigaoxiao",
      .hosts = {"h5.pipigx.com"},
      // h5.ippzone.com is the app's former share host, with the same paths.
      .links = {IDLink(R"(^https?://h5\.(?:pipigx|ippzone)\.com/pp/post/(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::pipigaoxiao
