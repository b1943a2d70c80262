// Huoshan (火山短视频, now 抖音火山版). Short links share.huoshan.com/hotsoon/s/<code>/ redirect
// to share.huoshan.com/pages/item/index.html?item_id=<id>. GET
// share.huoshan.com/api/item/info?item_id=<id> answers {status_code:0, data:{item_info:
// {item_id, url (play address), cover}}}; the answer names no author or title.
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::huoshan {

namespace {

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) {
  auto body = f.Get(net::BuildURL("https://share.huoshan.com", "/api/item/info", {{"item_id", id}}));
  if (!body) return Fail(body.error());
  return ParseItemInfo(*body);
}

}  // namespace

Result<VideoParseInfo> ParseItemInfo(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "huoshan item");
  if (!doc) return Fail(doc.error());
  if (auto code = doc->Get("status_code").IntOr(-1); code != 0) return Fail(Errorf("huoshan: status_code {}", code));
  VideoParseInfo info;
  info.video_url = doc->Get("data.item_info.url").StrOr();
  info.cover_url = doc->Get("data.item_info.cover").StrOr();
  return info;
}

const Module& Get() {
  static const Module m{
      .source = "huoshan",
      .hosts = {"share.huoshan.com"},
      .links =
          {
              ShortLink(R"(^https?://share\.huoshan\.com/hotsoon/s/[A-Za-z0-9]+/?(?:[?#]|$))"),
              IDLink(R"(^https?://share\.huoshan\.com/pages/item/index\.html\?(?:[^#]*&)?item_id=(?P<id>\d+))"),
          },
      .share = ShareByID(&Get),
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::huoshan
