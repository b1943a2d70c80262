// The short-video parse service: error classification, the conversion to ParseResult, the
// Douyin cookie supply (user cookie, pinned variable, anonymous ttwid, the retry), and the
// Douyin quality enrichment against a fake short-link and web host.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "model/errors.hpp"
#include "net/unreachable.hpp"
#include "service/parser_service.hpp"
#include "shortvideo/cookie.hpp"
#include "shortvideo/fake_share_site.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"

using namespace skyvane;
using namespace skyvane::service;
using shortvideo::VideoParseInfo;
using testsupport::FakeShareSite;

namespace {

// A parser whose answers the test chooses; it notes the Douyin cookie at each call.
class FakeParser final : public shortvideo::ShareLinkParser {
 public:
  std::shared_ptr<shortvideo::DouyinShareCookie> cookie;
  std::function<Result<VideoParseInfo>(std::string_view)> on_parse;
  std::vector<std::string> calls;
  std::vector<std::string> cookies_seen;

  Result<VideoParseInfo> ParseVideoShareURL(const Context&, std::string_view url) override { return Call("url:" + std::string(url)); }
  Result<VideoParseInfo> ParseVideoID(const Context&, std::string_view s, std::string_view id) override {
    return Call("id:" + std::string(s) + "/" + std::string(id));
  }
  Result<VideoParseInfo> ParseShareText(const Context&, std::string_view text) override { return Call("text:" + std::string(text)); }
  std::optional<std::string> ExtractFirstURL(std::string_view text) override { return shortvideo::ExtractFirstURL(text); }

 private:
  Result<VideoParseInfo> Call(std::string what) {
    calls.push_back(what);
    cookies_seen.push_back(cookie ? cookie->Get() : "");
    return on_parse ? on_parse(what) : Result<VideoParseInfo>(Video());
  }

 public:
  static VideoParseInfo Video() {
    VideoParseInfo v;
    v.author = {"u1", "作者", "https://p/a.jpg"};
    v.title = "标题";
    v.video_url = "https://v/play.mp4";
    v.music_url = "https://v/m.mp3";
    v.cover_url = "https://p/c.jpg";
    return v;
  }
};

class ParserServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parser_ = std::make_shared<FakeParser>();
    parser_->cookie = cookie_;
  }
  void TearDown() override { log::SetSink(nullptr); }

  // `builtin`: the real share-link parser instead of the scripted one.
  std::unique_ptr<ParserService> Make(std::string cookie, bool pinned = false, bool builtin = false) {
    ParserServiceOptions o;
    if (!builtin) o.parser = parser_;
    o.pinned = pinned;
    o.origins = site_.Options({"https://v.douyin.com", "https://www.douyin.com", "https://www.iesdouyin.com"});
    o.origins.douyin_cookie = cookie_;
    o.ttwid = [this](const Context& ctx) -> Result<std::string> {
      ++ttwid_calls_;
      EXPECT_TRUE(ctx.Deadline().has_value());  // bounded by its own time limit
      if (ttwid_fails_ > 0) {
        --ttwid_fails_;
        return Fail(Error::New("获取抖音 ttwid 失败: offline"));
      }
      return std::string("ANON");
    };
    return ParserService::NewParserService(std::move(cookie), std::move(o));
  }

  FakeShareSite site_;
  // The cookie the service keeps and its parser reads.
  std::shared_ptr<shortvideo::DouyinShareCookie> cookie_ = std::make_shared<shortvideo::DouyinShareCookie>();
  std::shared_ptr<FakeParser> parser_;
  std::atomic<int> ttwid_calls_{0};
  int ttwid_fails_ = 0;
};

TEST(ParserServiceClassify, SortsParserErrorsByText) {
  struct Case {
    std::string text;
    std::string_view kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"share url [https://a.cn/1] does not have source config", KindUnsupported,
       "暂不支持该平台的分享链接: share url [https://a.cn/1] does not have source config"},
      {"source sohu has no video share url parser", KindUnsupported, "该平台不支持此种解析方式: source sohu has no video share url parser"},
      {"source sohu has no video id parser", KindUnsupported, "该平台不支持此种解析方式: source sohu has no video id parser"},
      {"video id or source is empty", KindInvalidInput, "video id or source is empty"},
      {"douyin: cookie is empty", KindUpstream, "解析失败: douyin: cookie is empty"},
      // First match wins.
      {"x does not have source config; has no video id parser", KindUnsupported,
       "暂不支持该平台的分享链接: x does not have source config; has no video id parser"},
  };
  for (const auto& c : cases) {
    Error e = classifyError(Error::New(c.text));
    EXPECT_EQ(e.Kind(), c.kind) << c.text;
    EXPECT_EQ(e.Text(), c.message);
  }
}

TEST(ParserServiceClassify, UnreachableHostStaysAChainNamingTheHost) {
  // Made a kinded message, the host would be lost to the HTTP layer; kept a chain, it is not.
  Error cause = Error::WrapPrefix(
      "douyin: request https://v.douyin.com/x failed: ",
      net::UnreachableError("Get \"https://v.douyin.com/x\": Could not resolve host: v.douyin.com", "v.douyin.com"));
  Error e = classifyError(cause);
  EXPECT_EQ(e.Kind(), "");
  EXPECT_EQ(net::UnreachableHost(e), "v.douyin.com");
  EXPECT_EQ(e.Text(), "解析失败: " + cause.Text());
}

TEST(ParserServiceModel, ConvertsAndFindsThePlatform) {
  VideoParseInfo info = FakeParser::Video();
  auto video = toModel("https://v.kuaishou.com/J8Gx2bYS", info);
  EXPECT_EQ(video.Type, "video");
  EXPECT_EQ(video.Source, "kuaishou");
  EXPECT_EQ(video.Platform, "快手");
  EXPECT_EQ(video.ShareURL, "https://v.kuaishou.com/J8Gx2bYS");
  EXPECT_EQ(video.author.Name, "作者");
  EXPECT_FALSE(video.Qualities.has_value());
  EXPECT_EQ(json::Encode(model::ToJSON(video)),
            R"({"type":"video","source":"kuaishou","platform":"快手","share_url":"https://v.kuaishou.com/J8Gx2bYS",)"
            R"("author":{"uid":"u1","name":"作者","avatar":"https://p/a.jpg"},"title":"标题","video_url":"https://v/play.mp4",)"
            R"("video_qualities":null,"music_url":"https://v/m.mp3","cover_url":"https://p/c.jpg","images":[]})");

  info.images = {{"https://p/1.jpg", ""}, {"https://p/2.jpg", "https://v/live.mov"}};
  auto images = toModel("", info);
  EXPECT_EQ(images.Type, "images");
  EXPECT_EQ(images.Source, "");
  EXPECT_EQ(images.Platform, "");
  ASSERT_EQ(images.Images.size(), 2u);
  EXPECT_EQ(images.Images[1].LivePhotoURL, "https://v/live.mov");
  EXPECT_EQ(toModel("https://example.com/x", info).Source, "");
  // Table order decides: a Douyin link mentioning another platform's host is still Douyin.
  EXPECT_EQ(toModel("https://www.douyin.com/video/1?from=x.com", info).Source, "douyin");
}

TEST_F(ParserServiceTest, UserCookieIsAppliedAndClearedUnlessPinned) {
  auto svc = Make(" sessionid=1 ");
  EXPECT_EQ(svc->DouyinCookie(), "sessionid=1");
  svc->SetUserCookie("sessionid=2");
  EXPECT_EQ(svc->DouyinCookie(), "sessionid=2");
  svc->SetUserCookie("");
  EXPECT_EQ(svc->DouyinCookie(), "");

  cookie_->Set("pinned=1");
  auto pinned = Make("sessionid=3", true);
  pinned->SetUserCookie("sessionid=4");
  ASSERT_TRUE(pinned->ParseShare(Context::Background(), "https://www.douyin.com/video/7312345678901234567"));
  EXPECT_EQ(pinned->DouyinCookie(), "pinned=1");
  EXPECT_EQ(parser_->cookies_seen, std::vector<std::string>{"pinned=1"});
  EXPECT_EQ(ttwid_calls_, 0);
}

TEST_F(ParserServiceTest, DouyinWithoutCookieGetsAnAnonymousOneFirst) {
  auto svc = Make("");
  ASSERT_TRUE(svc->ParseShare(Context::Background(), "复制打开抖音 https://www.douyin.com/video/7312345678901234567 看看"));
  EXPECT_EQ(parser_->cookies_seen, std::vector<std::string>{"ttwid=ANON"});
  EXPECT_EQ(ttwid_calls_, 1);
  // Other platforms never touch the cookie.
  cookie_->Set("");
  ASSERT_TRUE(svc->ParseShare(Context::Background(), "https://b23.tv/AbCdEf1"));
  EXPECT_EQ(svc->DouyinCookie(), "");
  EXPECT_EQ(ttwid_calls_, 1);
}

TEST_F(ParserServiceTest, CookieErrorIsRetriedOnceWithAnAnonymousCookie) {
  ttwid_fails_ = 1;  // the first anonymous request fails silently
  parser_->on_parse = [this](std::string_view) -> Result<VideoParseInfo> {
    if (cookie_->Blank()) return Fail(shortvideo::ErrDouyinCookieMissing);
    return FakeParser::Video();
  };
  auto svc = Make("");
  auto r = svc->ParseByID(Context::Background(), "douyin", "7312345678901234567");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(parser_->cookies_seen, (std::vector<std::string>{"", "ttwid=ANON"}));
  EXPECT_EQ(ttwid_calls_, 2);

  // When no anonymous cookie can be had, the first failure is the answer, classified.
  cookie_->Set("");
  ttwid_fails_ = 5;
  auto failed = svc->ParseByID(Context::Background(), "douyin", "7312345678901234567");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Kind(), KindUpstream);
  EXPECT_EQ(failed.error().Text(),
            "解析失败: douyin: cookie is empty, set it in the environment variable SKYVANE_DOUYIN_SHARE_COOKIE");
}

// The real parser's share page for one post, just enough to parse.
constexpr std::string_view kSharePage = R"(<script>window._ROUTER_DATA = {"loaderData":{"video_(id)/page":{
"videoInfoRes":{"item_list":[{"desc":"标题","author":{"uid":"1","nickname":"作者"},
"video":{"play_addr":{"url_list":["https://v/playwm/x.mp4"]}}}]}}}}</script>)";

TEST_F(ParserServiceTest, TheBuiltInParsersMissingCookieSentinelDrivesTheRetryAndTheMessage) {
  site_.Page("/share/video/7312345678901234567/", std::string(kSharePage));
  auto svc = Make("", false, true);
  const std::string link = "https://www.iesdouyin.com/share/video/7312345678901234567/";

  // No anonymous cookie to be had: the parser's own error, and classified the same text as ever.
  ttwid_fails_ = 100;
  auto compat = svc->ParseShareCompat(Context::Background(), link);
  ASSERT_FALSE(compat);
  EXPECT_TRUE(Is(compat.error(), shortvideo::ErrDouyinCookieMissing)) << compat.error().Text();
  auto failed = svc->ParseShare(Context::Background(), link);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Kind(), KindUpstream);
  EXPECT_EQ(failed.error().Text(),
            "解析失败: douyin: cookie is empty, set it in the environment variable SKYVANE_DOUYIN_SHARE_COOKIE");
  EXPECT_FALSE(site_.Last("/share/video/7312345678901234567/"));

  // The first anonymous request fails, the sentinel brings a second one, and the page is read with it.
  ttwid_fails_ = 1;
  auto ok = svc->ParseShareCompat(Context::Background(), link);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->title, "标题");
  auto page = site_.Last("/share/video/7312345678901234567/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Header("Cookie"), "ttwid=ANON");
  EXPECT_EQ(svc->DouyinCookie(), "ttwid=ANON");
}

TEST_F(ParserServiceTest, InputErrors) {
  auto svc = Make("c");
  const Context ctx = Context::Background();
  auto empty = svc->ParseShare(ctx, "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Kind(), KindInvalidInput);
  EXPECT_EQ(empty.error().Text(), "url 不能为空");
  auto no_link = svc->ParseShare(ctx, "只有文字没有链接");
  ASSERT_FALSE(no_link);
  EXPECT_TRUE(Is(no_link.error(), model::ErrNoShareLink));
  auto no_id = svc->ParseByID(ctx, "douyin", " ");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().Text(), "source 和 id 均不能为空");
  auto unknown = svc->ParseByID(ctx, "youku", "1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Kind(), KindUnsupported);
  EXPECT_EQ(unknown.error().Text(), "不支持的平台标识: youku");
  EXPECT_TRUE(parser_->calls.empty());

  // The compatibility parse answers the parser's own error, unclassified.
  parser_->on_parse = [](std::string_view) -> Result<VideoParseInfo> { return Fail(Error::New("share text has no link: x")); };
  auto compat = svc->ParseShareCompat(ctx, " x ");
  ASSERT_FALSE(compat);
  EXPECT_EQ(compat.error().Text(), "share text has no link: x");
  EXPECT_EQ(parser_->calls.back(), "text:x");
}

constexpr std::string_view kDetail = R"({"status_code":0,"aweme_detail":{"video":{"bit_rate":[
  {"bit_rate":1500000,"FPS":30,"play_addr":{"height":720,"width":1280,"url_list":["https://v/720"]}},
  {"bit_rate":4000000,"FPS":60,"is_h265":1,"play_addr":{"height":1920,"width":1080,"data_size":99,"url_list":["https://v/1080"]}}]}}})";

TEST_F(ParserServiceTest, DouyinShareTextGetsQualitiesFromTheDetail) {
  site_.Redirect("/iRNBho6u/", "https://www.iesdouyin.com/share/video/7312345678901234567/?region=CN");
  site_.Json("/aweme/v1/web/aweme/detail/", std::string(kDetail));
  auto svc = Make("sessionid=9");
  auto r = svc->ParseShare(Context::Background(),
                           "7.43 复制打开抖音，看看【作者的作品】标题 https://v.douyin.com/iRNBho6u/ kcN:/ 09/07 a@A.go");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(parser_->calls, std::vector<std::string>{"url:https://v.douyin.com/iRNBho6u/"});
  EXPECT_EQ(r->Source, "douyin");
  EXPECT_EQ(r->Platform, "抖音");
  EXPECT_EQ(r->VideoURL, "https://v/play.mp4");  // unchanged by the enrichment
  ASSERT_TRUE(r->Qualities);
  ASSERT_EQ(r->Qualities->size(), 2u);
  EXPECT_EQ((*r->Qualities)[0].Label, "2K");
  EXPECT_TRUE((*r->Qualities)[0].Primary);
  EXPECT_EQ((*r->Qualities)[1].Label, "720P");
  EXPECT_FALSE((*r->Qualities)[1].Primary);
  auto detail = site_.Last("/aweme/v1/web/aweme/detail/");
  ASSERT_TRUE(detail);
  EXPECT_NE(detail->target.find("aweme_id=7312345678901234567"), std::string::npos);
  EXPECT_EQ(detail->Header("Cookie"), "sessionid=9");
}

TEST_F(ParserServiceTest, ByIDEnrichesWithTheGivenIDAndLeavesTheLinkFieldsEmpty) {
  site_.Json("/aweme/v1/web/aweme/detail/", std::string(kDetail));
  auto svc = Make("sessionid=9");
  auto r = svc->ParseByID(Context::Background(), " douyin ", " 7312345678901234999 ");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ShareURL, "");
  EXPECT_EQ(r->Source, "");
  EXPECT_EQ(r->Platform, "");
  ASSERT_TRUE(r->Qualities);
  EXPECT_NE(site_.Last("/aweme/v1/web/aweme/detail/")->target.find("aweme_id=7312345678901234999"), std::string::npos);
}


TEST_F(ParserServiceTest, NoEnrichmentForPicturePostsAndFailuresOnlyLog) {
  site_.Json("/aweme/v1/web/aweme/detail/", R"({"status_code":8,"status_msg":"need login"})");
  parser_->on_parse = [](std::string_view) -> Result<VideoParseInfo> {
    VideoParseInfo v = FakeParser::Video();
    v.images = {{"https://p/1.jpg", ""}};
    return v;
  };
  auto svc = Make("sessionid=9");
  auto pics = svc->ParseShare(Context::Background(), "https://www.douyin.com/note/7312345678901234567");
  ASSERT_TRUE(pics) << pics.error().Text();
  EXPECT_EQ(pics->Type, "images");
  EXPECT_FALSE(pics->Qualities);
  EXPECT_FALSE(site_.Last("/aweme/v1/web/aweme/detail/"));

  parser_->on_parse = nullptr;
  std::optional<testsupport::LogCapture> logs(std::in_place);
  auto video = svc->ParseShare(Context::Background(), "https://www.douyin.com/video/7312345678901234567");
  const auto lines = logs->Messages();
  logs.reset();
  ASSERT_TRUE(video) << video.error().Text();
  EXPECT_FALSE(video->Qualities);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("抖音清晰度增强失败(aweme_id=7312345678901234567): 抖音详情接口返回错误码 8: need login"),
            std::string::npos)
      << lines[0];
}

// Run only as a child of the test below, with the cookie variable set (or blank) at start-up.
TEST(ParserServicePinned, DISABLED_ChildBody) {
  const bool want_pinned = std::getenv("PIN_EXPECTED") == std::string("1");
  const std::string variable = std::getenv(std::string(shortvideo::kDouyinCookieEnv).c_str());
  EXPECT_EQ(shortvideo::DouyinCookieAtStart().has_value(), want_pinned);
  service::ParserServiceOptions o;
  o.parser = std::make_shared<FakeParser>();
  auto svc = ParserService::NewParserService("user=1", o);
  EXPECT_EQ(svc->DouyinCookie(), want_pinned ? variable : "user=1");
  svc->SetUserCookie("user=2");
  EXPECT_EQ(svc->DouyinCookie(), want_pinned ? variable : "user=2");
  // The variable is an initial value only: the program never writes it.
  EXPECT_EQ(std::getenv(std::string(shortvideo::kDouyinCookieEnv).c_str()), variable);
}

TEST(ParserServicePinned, AVariableSetBeforeStartUpIsNeverOverwritten) {
  for (auto [value, pinned] : {std::pair{"pinned=1", "1"}, std::pair{"  ", "0"}}) {
    auto env = skyvane::testing::MinimalEnv();
    env[std::string(shortvideo::kDouyinCookieEnv)] = value;
    env["PIN_EXPECTED"] = pinned;
    skyvane::testing::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=ParserServicePinned.DISABLED_ChildBody"},
                                         env, std::filesystem::current_path());
    auto code = child.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(code) << "child did not finish";
    EXPECT_EQ(*code, 0) << child.Stdout() << child.Stderr();
    EXPECT_NE(child.Stdout().find("[  PASSED  ] 1 test"), std::string::npos) << child.Stdout();
  }
}

}  // namespace
