// Pipixia (皮皮虾). Short links h5.pipix.com/s/<code>/ redirect to h5.pipix.com/item/<id>.
// GET api.pipix.com/bds/cell/cell_comment/?cell_id=<id>&cell_type=1&api_version=1&aid=1319...
// answers {status_code:0, data:{cell_comments:[{comment_info:{item:{content, author{id, name,
// avatar.download_list[].url}, origin_video_download.url_list[].url (no watermark),
// video.video_high.url_list[].url, cover.url_list[].url, note.multi_image[].url_list[].url}}}]}}.
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::pipixia {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL("https://api.pipix.com", "/bds/cell/cell_comment/",
                                  {{"offset", "0"},
                                   {"cell_type", "1"},
                                   {"api_version", "1"},
                                   {"cell_id", id},
                                   {"ac", "wifi"},
                                   {"channel", "huawei_1319_64"},
                                   {"aid", "1319"},
                                   {"app_name", "super"}}));
  if (!body) return Fail(body.error());
  return ParseCell(*body);
}

}  // namespace

Result<VideoParseInfo> ParseCell(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "pipixia cell");
  if (!doc) return Fail(doc.error());
  if (auto code = doc->Get("status_code").IntOr(-1); code != 0) {
    return Fail(Errorf("pipixia: status_code {}: {}", code, doc->Get("message").StrOr()));
  }
  JsonView item = doc->Get("data.cell_comments[0].comment_info.item");
  if (!item.Exists()) return Fail(Error::New("pipixia: the post is not available"));
  VideoParseInfo info;
  info.title = item.Get("content").StrOr();
  info.author.uid = item.Get("author.id").StrOr();
  info.author.name = item.Get("author.name").StrOr();
  info.author.avatar = FirstURL(item.Get("author.avatar.download_list"));
  info.cover_url = FirstURL(item.Get("cover.url_list"));
  for (const auto& img : item.Get("note.multi_image").Items()) {
    std::string url = FirstURL(img.Get("url_list"));
    if (!url.empty()) info.images.push_back({url, ""});
  }
  if (info.images.empty()) {
    info.video_url = FirstURL(item.Get("origin_video_download.url_list"));
    if (info.video_url.empty()) info.video_url = FirstURL(item.Get("video.video_high.url_list"));
  }
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "pipixia",
      .hosts = {"h5.pipix.com"},
      .links =
          {
              ShortLink(R"(^https?://h5\.pipix\.com/s/[A-Za-z0-9]+/?(?:[?#]|$))"),
              IDLink(R"(^https?://h5\.pipix\.com/item/(?P<id>\d+))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::pipixia
