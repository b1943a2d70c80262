// Links as users paste them from apps and mobile sites, through the parser's share entry
// against a fake platform: the id taken from the link (or from the short link's redirect) is
// the one the platform is asked about, and the result names the module's platform.
#include <gtest/gtest.h>

#include <functional>

#include "service/parse_platforms.hpp"
#include "shortvideo/fake_share_site.hpp"
#include "shortvideo/parser.hpp"

using namespace skyvane;
using namespace skyvane::shortvideo;
using testsupport::FakeReply;
using testsupport::HtmlReply;
using testsupport::JsonReply;
using testsupport::RedirectReply;
using testsupport::FakeShareSite;

namespace {


struct PastedRow {
  std::string source;
  std::string share_url;
  std::vector<std::string> origins;
  std::vector<std::pair<std::string, FakeReply>> routes;
  std::string video_url;
  std::function<void(const FakeShareSite&)> check;  // what the requests must have carried
};

TEST(ShortVideoPastedLinks, MobileAndAppLinksReachTheirVideo) {
  const std::string acfun_page =
      R"(<script>window.videoInfo = {"title":"第二P","coverUrl":"https://p/ac.jpg","user":{"id":"1","name":"up"},)"
      R"("currentVideoInfo":{"ksPlayJson":"{\"adaptationSet\":[{\"representation\":[{\"url\":\"https://v/p2.m3u8\",\"height\":720}]}]}"}};)"
      R"(window.videoResource = {};</script>)";
  const std::string weibo_status =
      R"({"ok":1,"data":{"text":"微博视频","user":{"id":5,"screen_name":"博主"},)"
      R"("page_info":{"type":"video","page_pic":{"url":"https://p/wb.jpg"},"media_info":{"mp4_720p_mp4":"https://v/wb720.mp4"}}}})";
  const std::string bili_view =
      R"({"code":0,"data":{"bvid":"BV1xx411c7mD","cid":100,"pages":[{"cid":100},{"cid":200}],"title":"分P",)"
      R"("pic":"https://p/b.jpg","owner":{"mid":2,"name":"UP"}}})";
  const std::vector<PastedRow> rows = {
      {"acfun", "https://www.acfun.cn/v/ac43210987_2", {"https://www.acfun.cn"}, {{"/v/ac43210987_2", HtmlReply(acfun_page)}},
       "https://v/p2.m3u8", [](const FakeShareSite& s) { EXPECT_FALSE(s.Last("/v/ac43210987")); }},
      {"weibo", "https://m.weibo.cn/detail/4961234567890123", {"https://m.weibo.cn"},
       {{"/statuses/show", JsonReply(weibo_status)}}, "https://v/wb720.mp4",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/statuses/show")->target, "/statuses/show?id=4961234567890123"); }},
      {"weibo", "https://mapp.api.weibo.cn/fx/8a1b2c3d4e5f60718293a4b5c6d7e8f9.html",
       {"https://mapp.api.weibo.cn", "https://m.weibo.cn"},
       {{"/fx/8a1b2c3d4e5f60718293a4b5c6d7e8f9.html", RedirectReply("https://m.weibo.cn/status/NbCdEfGhI?wm=3333_2001")},
        {"/statuses/show", JsonReply(weibo_status)}},
       "https://v/wb720.mp4",
       [](const FakeShareSite& s) { EXPECT_EQ(s.Last("/statuses/show")->target, "/statuses/show?id=NbCdEfGhI"); }},
      {"cctv", "https://tv.cntv.cn/video/VSET100167216881/7d5a8f9f0ea447f0b0fb1ed3e4b5dd1e", {"https://vdn.apps.cntv.cn"},
       {{"/api/getHttpVideoInfo.do", JsonReply(R"({"title":"旧版","image":"https://p/c.jpg","hls_url":"https://hls.cntv/a.m3u8"})")}},
       "https://hls.cntv/a.m3u8",
       [](const FakeShareSite& s) {
         EXPECT_EQ(s.Last("/api/getHttpVideoInfo.do")->target,
                   "/api/getHttpVideoInfo.do?pid=7d5a8f9f0ea447f0b0fb1ed3e4b5dd1e");
       }},
      {"bilibili", "https://bili2233.cn/AbCdEf1", {"https://bili2233.cn", "https://api.bilibili.com"},
       {{"/AbCdEf1", RedirectReply("https://www.bilibili.com/video/BV1xx411c7mD/?p=2&share_source=copy")},
        {"/x/web-interface/view", JsonReply(bili_view)},
        {"/x/player/playurl", JsonReply(R"({"code":0,"data":{"durl":[{"url":"https://v/b2.mp4"}]}})")}},
       "https://v/b2.mp4",
       [](const FakeShareSite& s) {
         EXPECT_NE(s.Last("/x/player/playurl")->target.find("cid=200"), std::string::npos);  // the part kept
       }},
      {"bilibili", "https://www.bilibili.com/festival/2024bnj?bvid=BV1xx411c7mD&spm_id_from=333", {"https://api.bilibili.com"},
       {{"/x/web-interface/view", JsonReply(bili_view)},
        {"/x/player/playurl", JsonReply(R"({"code":0,"data":{"durl":[{"url":"https://v/b1.mp4"}]}})")}},
       "https://v/b1.mp4",
       [](const FakeShareSite& s) {
         EXPECT_EQ(s.Last("/x/web-interface/view")->target, "/x/web-interface/view?bvid=BV1xx411c7mD");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.share_url);
    FakeShareSite site;
    for (const auto& [path, reply] : row.routes) site.Route(path, reply);
    Parser p(site.Options(row.origins));
    auto info = p.ParseVideoShareURL(Context::Background(), row.share_url);
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->video_url, row.video_url);
    if (row.check) row.check(site);
    const model::Platform* platform = service::matchPlatform(row.share_url);
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->Source, row.source);
  }
}

// A link on a host no module reads still fails as unsupported; a live room link on a host a
// platform shares with its videos is that platform's to refuse.
TEST(ShortVideoPastedLinks, UnknownLinksKeepTheirErrors) {
  Parser p(ParserOptions{.origins = {}, .only_mapped_origins = true});
  auto unknown = p.ParseVideoShareURL(Context::Background(), "https://live.example.cn/video/play/1.html");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "share url [https://live.example.cn/video/play/1.html] does not have source config");
  auto room = p.ParseVideoShareURL(Context::Background(), "https://www.huya.com/660000");
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error().Text(), "share url [https://www.huya.com/660000] does not have source config");
}

}  // namespace
