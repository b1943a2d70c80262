// Bilibili (哔哩哔哩) videos. Short links b23.tv/<code> redirect to
// www.bilibili.com/video/<BV id>?p=<part>. Two public API calls (api.bilibili.com, answers
// {code, message, data}, code 0 on success, no signature):
//   GET /x/web-interface/view?bvid=<BV…> (or aid=<n> for av links): title, pic, owner
//       {mid, name, face}, cid and pages[] {cid} of multi-part videos;
//   GET /x/player/playurl?bvid=..&cid=..&qn=80&fnval=1&platform=html5&high_quality=1:
//       data.durl[0].url, one progressive MP4 (html5 answers are capped below 1080P).
#include <fmt/format.h>

#include "core/strings.hpp"
#include "net/url_build.hpp"
#include "shortvideo/page.hpp"
#include "shortvideo/platforms/platforms.hpp"

namespace skyvane::shortvideo::bilibili {

namespace {

constexpr std::string_view kAPI = "https://api.bilibili.com";

HeaderList Headers() {
  return {{"User-Agent", std::string(kDesktopUserAgent)}, {"Referer", "https://www.bilibili.com/"}};
}

Result<JsonDoc> Answer(std::string_view body, std::string what) {
  auto doc = JsonDoc::Parse(body, std::move(what));
  if (!doc) return doc;
  if (auto code = doc->Get("code").IntOr(-1); code != 0) {
    return Fail(doc->Root().Failure(fmt::format("code {}: {}", code, doc->Get("message").StrOr())));
  }
  return doc;
}

// The id parameter of an id: "BV…" or "av<n>".
std::pair<std::string_view, std::string> IDParam(std::string_view id) {
  if (id.size() > 2 && (id.starts_with("av") || id.starts_with("AV"))) return {"aid", std::string(id.substr(2))};
  return {"bvid", std::string(id)};
}

Result<VideoParseInfo> Parse(const Fetcher& f, std::string_view id, int part) {
  auto [key, value] = IDParam(id);
  auto view_body = f.Get(net::BuildURL(kAPI, "/x/web-interface/view", {{key, value}}), Headers());
  if (!view_body) return Fail(view_body.error());
  auto view = ParseView(*view_body, part);
  if (!view) return Fail(view.error());
  auto play_body = f.Get(net::BuildURL(kAPI, "/x/player/playurl",
                                       {{"bvid", view->bvid},
                                        {"cid", view->cid},
                                        {"qn", "80"},
                                        {"fnval", "1"},
                                        {"fnver", "0"},
                                        {"platform", "html5"},
                                        {"high_quality", "1"}}),
                         Headers());
  if (!play_body) return Fail(play_body.error());
  auto url = ParsePlayURL(*play_body);
  if (!url) return Fail(url.error());
  view->info.video_url = std::move(*url);
  return std::move(view->info);
}

Result<VideoParseInfo> ByID(const Fetcher& f, std::string_view id) { return Parse(f, id, 1); }

// The part number of a multi-part video rides in ?p=.
Result<VideoParseInfo> Share(const Fetcher& f, std::string_view url) {
  auto link = ResolveLink(Get(), f, url);
  if (!link) return Fail(link.error());
  static const RE2 kPart(R"([?&]p=(\d+))");
  int part = 1;
  std::string p;
  if (RE2::PartialMatch(link->url, kPart, &p)) part = static_cast<int>(ParseInt64(p).value_or(1));
  return Parse(f, link->id, part);
}

}  // namespace

Result<View> ParseView(std::string_view body, int part) {
  auto doc = Answer(body, "bilibili view");
  if (!doc) return Fail(doc.error());
  JsonView d = doc->Get("data");
  View v;
  auto bvid = d.Get("bvid").Str();
  if (!bvid) return Fail(bvid.error());
  v.bvid = *bvid;
  v.cid = d.Get("cid").StrOr();
  auto pages = d.Get("pages").Items();
  if (part >= 1 && static_cast<std::size_t>(part) <= pages.size()) v.cid = pages[part - 1].Get("cid").StrOr(v.cid);
  if (v.cid.empty()) return Fail(d.Failure("no cid"));
  v.info.title = d.Get("title").StrOr();
  v.info.cover_url = d.Get("pic").StrOr();
  v.info.author.uid = d.Get("owner.mid").StrOr();
  v.info.author.name = d.Get("owner.name").StrOr();
  v.info.author.avatar = d.Get("owner.face").StrOr();
  return v;
}

Result<std::string> ParsePlayURL(std::string_view body) {
  auto doc = Answer(body, "bilibili playurl");
  if (!doc) return Fail(doc.error());
  std::string url = FirstURL(doc->Get("data.durl"));
  if (url.empty()) return Fail(doc->Root().Failure("no progressive stream (durl)"));
  return url;
}

const Module& Get() {
  static const Module m{
      .source = "bilibili",
      .hosts = {"bilibili.com", "b23.tv"},
      .links =
          {
              // bili2233.cn is a second short-link host of the same service.
              ShortLink(R"(^https?://(?:b23\.tv|bili2233\.cn)/[A-Za-z0-9]+/?(?:[?#]|$))"),
              IDLink(R"(^https?://(?:www\.|m\.)?bilibili\.com/video/(?P<id>BV[0-9A-Za-z]{10}|av\d+)(?:[/?#]|$))"),
              IDLink(R"(^https?://(?:www\.|m\.)?bilibili\.com/(?P<id>BV[0-9A-Za-z]{10})(?:[/?#]|$))"),
              // Event pages name the video they open in ?bvid=.
              IDLink(R"(^https?://(?:www\.)?bilibili\.com/festival/[^?#]*\?(?:[^#]*&)?bvid=(?P<id>BV[0-9A-Za-z]{10}))"),
          },
      .share = Share,
      .by_id = ByID,
  };
  return m;
}

}  // namespace skyvane::shortvideo::bilibili
