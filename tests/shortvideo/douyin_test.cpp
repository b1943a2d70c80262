// The Douyin module: the share page's embedded data (video, picture post with a live photo,
// a post that is gone) and the whole share flow against a fake share host, including the
// missing-cookie sentinel whose text names the cookie variable.
#include <gtest/gtest.h>

#include "shortvideo/cookie.hpp"
#include "shortvideo/fake_share_site.hpp"
#include "shortvideo/parser.hpp"
#include "shortvideo/platforms/platforms.hpp"

using namespace skyvane;
using namespace skyvane::shortvideo;
using testsupport::FakeShareSite;

namespace {

// A video post: the play address carries the watermark ("playwm"); "<\/script>"-free JSON
// followed by the script end, as the page writes it.
constexpr std::string_view kVideoPage = R"(<!DOCTYPE html><html><head><title>抖音</title></head><body>
<script>window._ROUTER_DATA = {"loaderData":{"_layout":{"x":1},"video_(id)/page":{"videoInfoRes":{"status_code":0,
"item_list":[{"aweme_id":"7312345678901234567","desc":"晚霞 #日落 {不是结尾}",
"author":{"uid":"1001","sec_uid":"MS4wLjABAAAAsec","nickname":"摄影师小王","avatar_thumb":{"uri":"a","url_list":["https://p3.douyinpic.com/avatar.jpeg"]}},
"video":{"play_addr":{"uri":"v0200fg10000abc","url_list":["https://aweme.snssdk.com/aweme/v1/playwm/?video_id=v0200fg10000abc&ratio=720p&line=0"]},
"cover":{"url_list":["https://p3.douyinpic.com/cover.jpeg"]},"height":1920,"width":1080},
"music":{"play_url":{"uri":"https://sf3.douyinvod.com/music.mp3","url_list":["https://sf3.douyinvod.com/music.mp3"]}},
"images":null}]}}}};</script></body></html>)";

// A picture post: two images, the second a live photo; the placeholder video is not the media.
constexpr std::string_view kNotePage = R"(<script>window._ROUTER_DATA={"loaderData":{"note_(id)/page":{"videoInfoRes":{
"item_list":[{"desc":"图集","author":{"uid":"2002","nickname":"旅行者","avatar_thumb":{"url_list":[]}},
"video":{"play_addr":{"uri":"music-only","url_list":["https://aweme.snssdk.com/aweme/v1/playwm/?video_id=music-only"]},"cover":{"url_list":["https://p3/c.webp"]}},
"music":{"play_url":{"url_list":["https://sf3/m.mp3"]}},
"images":[{"url_list":["https://p3/1.webp","https://p3/1.jpeg"]},
{"url_list":["https://p3/2.webp"],"video":{"play_addr":{"url_list":["https://v26/live/playwm/clip.mp4"]}}}]}]}}}}</script>)";

constexpr std::string_view kGonePage = R"(<script>window._ROUTER_DATA = {"loaderData":{"video_(id)/page":{"videoInfoRes":{
"item_list":[],"filter_list":[{"aweme_id":"1","filter_reason":"status_deleted","detail_msg":"作品已删除"}]}}}}</script>)";

TEST(ShortVideoDouyin, ParsesAVideoPost) {
  auto info = douyin::ParseSharePage(kVideoPage);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->title, "晚霞 #日落 {不是结尾}");
  EXPECT_EQ(info->author.uid, "MS4wLjABAAAAsec");
  EXPECT_EQ(info->author.name, "摄影师小王");
  EXPECT_EQ(info->author.avatar, "https://p3.douyinpic.com/avatar.jpeg");
  EXPECT_EQ(info->video_url, "https://aweme.snssdk.com/aweme/v1/play/?video_id=v0200fg10000abc&ratio=720p&line=0");
  EXPECT_EQ(info->cover_url, "https://p3.douyinpic.com/cover.jpeg");
  EXPECT_EQ(info->music_url, "https://sf3.douyinvod.com/music.mp3");
  EXPECT_TRUE(info->images.empty());
}

TEST(ShortVideoDouyin, ParsesAPicturePostWithALivePhoto) {
  auto info = douyin::ParseSharePage(kNotePage);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->video_url, "");
  ASSERT_EQ(info->images.size(), 2u);
  EXPECT_EQ(info->images[0].url, "https://p3/1.webp");
  EXPECT_EQ(info->images[0].live_photo_url, "");
  EXPECT_EQ(info->images[1].live_photo_url, "https://v26/live/play/clip.mp4");
  EXPECT_EQ(info->music_url, "https://sf3/m.mp3");
  EXPECT_EQ(info->author.uid, "2002");  // no sec_uid: the numeric uid
}

TEST(ShortVideoDouyin, ExplainsMissingData) {
  auto gone = douyin::ParseSharePage(kGonePage);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "douyin: the post is not available: 作品已删除");
  auto no_data = douyin::ParseSharePage("<html>验证码</html>");
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().Text(), "douyin share page: page has no window._ROUTER_DATA data");
}

class ShortVideoDouyinFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Redirect("/iRNBho6u/", "https://www.iesdouyin.com/share/video/7312345678901234567/?region=CN&mid=1");
    site_.Page("/share/video/7312345678901234567/", std::string(kVideoPage));
  }
  Parser MakeParser() {
    auto o = site_.Options({"https://v.douyin.com", "https://www.iesdouyin.com"});
    o.douyin_cookie = cookie_;
    return Parser(o);
  }

  std::shared_ptr<DouyinShareCookie> cookie_ = std::make_shared<DouyinShareCookie>();
  FakeShareSite site_;
};

TEST_F(ShortVideoDouyinFlow, ShortLinkIsResolvedAndThePageReadWithTheCookie) {
  cookie_->Set("ttwid=abc");
  Parser p = MakeParser();
  auto info = p.ParseShareText(Context::Background(),
                               "7.43 复制打开抖音，看看【摄影师小王的作品】晚霞 # 日落 https://v.douyin.com/iRNBho6u/ kcN:/ 09/07 a@A.go");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->title, "晚霞 #日落 {不是结尾}");
  auto page = site_.Last("/share/video/7312345678901234567/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Header("Cookie"), "ttwid=abc");
  EXPECT_NE(page->Header("User-Agent").find("iPhone"), std::string::npos);

  auto by_id = p.ParseVideoID(Context::Background(), "douyin", "7312345678901234567");
  ASSERT_TRUE(by_id) << by_id.error().Text();
  EXPECT_EQ(by_id->video_url, info->video_url);
}

TEST_F(ShortVideoDouyinFlow, WithoutCookieTheParseFailsWithTheSentinelNamingTheVariable) {
  cookie_->Set("  ");
  Parser blank = MakeParser();
  auto o = site_.Options({"https://v.douyin.com", "https://www.iesdouyin.com"});
  Parser none(o);  // a parser given no cookie at all
  for (Parser* p : {&blank, &none}) {
    auto info = p->ParseVideoShareURL(Context::Background(), "https://v.douyin.com/iRNBho6u/");
    ASSERT_FALSE(info);
    EXPECT_TRUE(Is(info.error(), ErrDouyinCookieMissing)) << info.error().Text();
    EXPECT_EQ(info.error().Text(),
              "douyin: cookie is empty, set it in the environment variable SKYVANE_DOUYIN_SHARE_COOKIE");
  }
  EXPECT_FALSE(site_.Last("/share/video/7312345678901234567/"));
}

TEST_F(ShortVideoDouyinFlow, ShortLinkThatLeadsElsewhereFails) {
  cookie_->Set("ttwid=abc");
  site_.Redirect("/elsewhere/", "https://www.douyin.com/user/MS4wLjABAAAA");
  site_.Page("/nowhere/", "<html></html>");
  Parser p = MakeParser();
  auto elsewhere = p.ParseVideoShareURL(Context::Background(), "https://v.douyin.com/elsewhere/");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().Text(),
            "douyin: short link led to an unrecognised address https://www.douyin.com/user/MS4wLjABAAAA");
  auto nowhere = p.ParseVideoShareURL(Context::Background(), "https://v.douyin.com/nowhere/");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().Text(), "douyin: short link https://v.douyin.com/nowhere/ did not redirect (status 200)");
}

}  // namespace
