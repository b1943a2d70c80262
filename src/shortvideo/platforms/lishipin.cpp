// Pearvideo (梨视频). Links www.pearvideo.com/video_<id> (detail_<id> on mobile).
// GET www.pearvideo.com/videoStatus.jsp?contId=<id>&mrd=<random>, with the video page as
// Referer, answers {resultStatus:"1", systemTime, videoInfo:{video_image, videos:{srcUrl}}};
// srcUrl carries systemTime where the playable file name has "cont-<id>". The title is the
// page's <h1 class="video-tt">; it degrades to empty when the page cannot be read.
#include <fmt/format.h>

#include <re2/re2.h>

#include "core/codec.hpp"
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::lishipin {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  std::string page = fmt::format("https://www.pearvideo.com/video_{}", id);
  std::string mrd = fmt::format("0.{}", UnixMillis() % 1000000007);
  auto body = f.Get(net::BuildURL("https://www.pearvideo.com", "/videoStatus.jsp", {{"contId", id}, {"mrd", mrd}}),
                    {{"Referer", page}});
  if (!body) return Fail(body.error());
  auto info = ParseVideoStatus(*body, id);
  if (!info) return info;
  if (auto html = f.Get(page)) info->title = ParseTitle(*html);
  return info;
}

}  // namespace

Result<VideoParseInfo> ParseVideoStatus(std::string_view body, std::string_view id) {
  auto doc = JsonDoc::Parse(body, "pearvideo status");
  if (!doc) return Fail(doc.error());
  if (doc->Get("resultStatus").StrOr() != "1") {
    return Fail(Errorf("lishipin: {}", doc->Get("resultMsg").StrOr("video not available")));
  }
  std::string src = doc->Get("videoInfo.videos.srcUrl").StrOr();
  std::string time = doc->Get("systemTime").StrOr();
  if (src.empty()) return Fail(Error::New("lishipin: no video address"));
  VideoParseInfo info;
  info.video_url = time.empty() ? src : ReplaceAll(src, time, fmt::format("cont-{}", id));
  info.cover_url = doc->Get("videoInfo.video_image").StrOr();
  return info;
}

std::string ParseTitle(std::string_view html) {
  static const RE2 kTitle(R"re(<h1[^>]*class="video-tt"[^>]*>([^<]*)</h1>)re");
  return PlainText(FirstCapture(html, kTitle).value_or(""));
}

const Module& Get() {
  static const Module m{
      .source = "lishipin",
      .hosts = {"pearvideo.com"},
      .links = {IDLink(R"(^https?://(?:www\.|m\.)?pearvideo\.com/(?:video|detail)_(?P<id>\d+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::lishipin
