// Oasis (绿洲). Share links m.oasis.weibo.cn/v1/h5/share?sid=<sid>. The share page itself
// is the only source: the <video> element's src and poster, the status title, and the
// author's nickname and avatar.
#include <fmt/format.h>

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/strings.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::lvzhou {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto html = f.Get(fmt::format("https://m.oasis.weibo.cn/v1/h5/share?sid={}", id));
  if (!html) return Fail(html.error());
  return ParseSharePage(*html);
}

std::string Capture(std::string_view html, const RE2& re) {
  return HtmlUnescape(FirstCapture(html, re).value_or(""));
}

}  // namespace

Result<VideoParseInfo> ParseSharePage(std::string_view html) {
  static const RE2 kVideo(R"re(<video[^>]*\ssrc="([^"]+)")re");
  static const RE2 kPoster(R"re(<video[^>]*\sposter="([^"]+)")re");
  static const RE2 kTitle(R"re(<div[^>]*class="status-title"[^>]*>([\s\S]*?)</div>)re");
  static const RE2 kNick(R"re(<div[^>]*class="nickname"[^>]*>([^<]*)</div>)re");
  static const RE2 kAvatar(R"re(<div[^>]*class="avatar"[^>]*>\s*<img[^>]*\ssrc="([^"]+)")re");
  VideoParseInfo info;
  info.video_url = Capture(html, kVideo);
  info.cover_url = Capture(html, kPoster);
  info.title = PlainText(FirstCapture(html, kTitle).value_or(""));
  info.author.name = Trimmed(Capture(html, kNick));
  info.author.avatar = Capture(html, kAvatar);
  if (info.video_url.empty()) return Fail(Error::New("lvzhou: the share page holds no video"));
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "lvzhou",
      .hosts = {"oasis.weibo.cn"},
      .links = {IDLink(R"(^https?://m\.oasis\.weibo\.cn/v1/h5/share\?(?:[^#]*&)?sid=(?P<id>[0-9A-Za-z]+))")},
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::lvzhou
