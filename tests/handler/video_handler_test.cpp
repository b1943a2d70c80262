// The parse routes over HTTP: the platform table, every error class with its status and
// code, request bodies, the compatibility route's bare answers, and the token on /video.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "handler/video_handler.hpp"
#include "service/parse_platforms.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using shortvideo::VideoParseInfo;

namespace {

// What every real client sends with a JSON body.


// Answers by the link: a few links fail with the texts the real parser uses.
class ScriptedParser final : public shortvideo::ShareLinkParser {
 public:
  // The link itself is the script: Answer looks for marker words in it, so a test picks the
  // outcome by the URL it sends.
  Result<VideoParseInfo> ParseVideoShareURL(const Context&, std::string_view url) override { return Answer(url); }
  // Source and id are joined with a colon before the lookup, so source=bilibili with id=noid
  // becomes "bilibili:noid" and fails on the noid marker. On success the title repeats the joined
  // key, which shows the exact values the handler passed down.
  Result<VideoParseInfo> ParseVideoID(const Context&, std::string_view source, std::string_view id) override {
    return Answer(std::string(source) + ":" + std::string(id));
  }
  Result<VideoParseInfo> ParseShareText(const Context&, std::string_view text) override {
    // The extraction is the parser library's own function, so the title of a successful answer
    // holds the bare link without the words around it.
    auto url = shortvideo::ExtractFirstURL(text);
    if (!url) return Fail(Error::New("share text has no link"));
    return Answer(*url);
  }
  std::optional<std::string> ExtractFirstURL(std::string_view text) override { return shortvideo::ExtractFirstURL(text); }

 private:
  // The first marker found wins, and a marker counts anywhere in the key, in the host, the path or
  // the source name. A link that should succeed must therefore contain none of unknown.example,
  // sohu, noid, empty and broken.
  static Result<VideoParseInfo> Answer(std::string_view key) {
    if (key.find("unknown.example") != std::string_view::npos) {
      return Fail(Errorf("share url [{}] does not have source config", key));
    }
    if (key.find("sohu") != std::string_view::npos) return Fail(Error::New("source sohu has no video share url parser"));
    if (key.find("noid") != std::string_view::npos) return Fail(Error::New("source x has no video id parser"));
    if (key.find("empty") != std::string_view::npos) return Fail(Error::New("video id or source is empty"));
    if (key.find("broken") != std::string_view::npos) return Fail(Error::New("bilibili view: code -404: 啥都木有"));
    // Only the title and the video address are filled in. The rest keeps its defaults, which is
    // why the tests expect empty author fields and an empty image list.
    VideoParseInfo v;
    v.title = std::string(key);
    v.video_url = "https://v/ok.mp4";
    return v;
  }
};

// Mounts the handler's methods on a bare engine, with the real ParserService between them and the
// scripted parser. Trimming, classification and envelopes are thus the production code's, while
// the outcome of each parse is fixed by the test.
class VideoRoutes : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    service::ParserServiceOptions o;
    o.parser = std::make_shared<ScriptedParser>();
    o.pinned = true;  // no cookie supply: the scripted parser needs none
    svc_ = service::ParserService::NewParserService("", o);
    h_ = std::make_unique<handler::VideoHandler>(svc_.get());
    // The returned lambda copies the member pointer and the fixture's this, so it stays valid
    // after SetUp returns. It looks up h_ on each request, so h_ must live as long as the server
    // answers.
    auto bind = [this](void (handler::VideoHandler::*fn)(net::RequestContext&)) {
      return [this, fn](net::RequestContext& c) { (h_.get()->*fn)(c); };
    };
    engine_.GET("/api/v1/parse", bind(&handler::VideoHandler::Parse));
    engine_.POST("/api/v1/parse", bind(&handler::VideoHandler::Parse));
    engine_.GET("/api/v1/parse/id", bind(&handler::VideoHandler::ParseByID));
    engine_.POST("/api/v1/parse/id", bind(&handler::VideoHandler::ParseByID));
    engine_.GET("/video/share/url/parse", bind(&handler::VideoHandler::ParseShareCompat));
    Start();
  }
  // The base class tears down while svc_ and h_ still exist; both are destroyed later, together
  // with the fixture.
  void TearDown() override {
    BareServerTest::TearDown();
  }

  // Checks the HTTP status apart from the code inside the envelope, since many cases share status
  // 400 and differ only in code. A failed ASSERT leaves this helper alone, so a loop over cases
  // carries on with the next one.
  void ExpectEnvelope(std::string_view method, const std::string& target, std::string_view body, int status, int code,
                      std::string_view message) {
    auto r = Do(method, target, body.empty() ? Headers{} : Headers{{"Content-Type", "application/json"}}, body);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, status) << target << " " << r->body;
    auto v = r->Json();
    ASSERT_TRUE(v.is_object()) << r->body;
    EXPECT_EQ(v.at("code").as_int64(), code) << target;
    EXPECT_EQ(v.at("message").as_string(), message) << target;
  }

  // Declared before h_ because members are destroyed in reverse order: the handler holds a raw
  // pointer to this service and has to go first.
  std::unique_ptr<service::ParserService> svc_;
  std::unique_ptr<handler::VideoHandler> h_;
};

// Code 4001 stands for an unsupported platform or way of parsing, 4002 for text without a link,
// 4000 for bad input and 4220 for a parse that failed. Parser texts gain a Chinese prefix, except
// "video id or source is empty", which passes through unchanged.
TEST_F(VideoRoutes, EveryErrorClassAnswersItsStatusAndCode) {
  struct Case {
    std::string method, target, body;
    int status, code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/parse?url=" + QueryEscape("https://unknown.example/v/1"), "", 400, 4001,
       "暂不支持该平台的分享链接: share url [https://unknown.example/v/1] does not have source config"},
      {"GET", "/api/v1/parse?url=" + QueryEscape("https://tv.sohu.com/v/x.html"), "", 400, 4001,
       "该平台不支持此种解析方式: source sohu has no video share url parser"},
      {"GET", "/api/v1/parse/id?source=bilibili&id=noid", "", 400, 4001,
       "该平台不支持此种解析方式: source x has no video id parser"},
      {"GET", "/api/v1/parse?url=" + QueryEscape("https://b23.tv/empty"), "", 400, 4000, "video id or source is empty"},
      {"GET", "/api/v1/parse?url=" + QueryEscape("看看 https://b23.tv/broken 哈哈"), "", 422, 4220,
       "解析失败: bilibili view: code -404: 啥都木有"},
      {"GET", "/api/v1/parse?url=%20%20", "", 400, 4000, "url 不能为空"},
      {"GET", "/api/v1/parse?url=" + QueryEscape("分享文案里没有链接"), "", 400, 4002, "分享文案中未提取到有效链接，请传入 App 分享链接"},
      {"GET", "/api/v1/parse/id?source=douyin", "", 400, 4000, "source 和 id 均不能为空"},
      {"GET", "/api/v1/parse/id?source=youku&id=1", "", 400, 4001, "不支持的平台标识: youku"},
      {"POST", "/api/v1/parse", "{not json", 400, 4000, "请求体必须是 JSON 且包含 url 字段"},
      {"POST", "/api/v1/parse", R"({"url":5})", 400, 4000, "请求体必须是 JSON 且包含 url 字段"},
      {"POST", "/api/v1/parse", "[]", 400, 4000, "请求体必须是 JSON 且包含 url 字段"},
      {"POST", "/api/v1/parse", R"({"other":1})", 400, 4000, "url 不能为空"},
      {"POST", "/api/v1/parse/id?source=bilibili&id=1", "", 400, 4000, "请求体必须是 JSON 且包含 source、id 字段"},
  };
  for (const auto& c : cases) ExpectEnvelope(c.method, c.target, c.body, c.status, c.code, c.message);
}

TEST_F(VideoRoutes, QueryBodyAndTheirPrecedence) {
  // POST with the url in the query: the body is not read at all.
  auto q = Do("POST", "/api/v1/parse?url=" + QueryEscape("https://b23.tv/fromquery"), {}, "{bad");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200) << q->body;
  EXPECT_EQ(q->Json().at("data").at("title").as_string(), "https://b23.tv/fromquery");

  auto body = Do("POST", "/api/v1/parse", {{"Content-Type", "application/json"}}, R"({"url":"  https://b23.tv/frombody "})");
  ASSERT_TRUE(body);
  auto data = body->Json().at("data");
  // The scripted title repeats the link it was given, so the missing spaces show that the body
  // value was trimmed before parsing.
  EXPECT_EQ(data.at("title").as_string(), "https://b23.tv/frombody");
  EXPECT_EQ(data.at("source").as_string(), "bilibili");
  EXPECT_EQ(data.at("platform").as_string(), "哔哩哔哩");
  EXPECT_EQ(data.at("type").as_string(), "video");
  EXPECT_TRUE(data.at("video_qualities").is_null());
  EXPECT_TRUE(data.at("images").as_array().empty());

  // The body fills what the query left blank.
  auto id = Do("POST", "/api/v1/parse/id?source=bilibili", kJSON, R"({"source":"douyin","id":" BV1xx411c7mD "})");
  ASSERT_TRUE(id);
  ASSERT_EQ(id->status, 200) << id->body;
  auto d = id->Json().at("data");
  // Source and id are merged separately: bilibili from the query beats douyin in the body, while
  // the id, absent from the query, comes trimmed from the body.
  EXPECT_EQ(d.at("title").as_string(), "bilibili:BV1xx411c7mD");
  // Parsing by id has no share link to report, and the source and platform stay empty too,
  // although the request named bilibili.
  EXPECT_EQ(d.at("share_url").as_string(), "");
  EXPECT_EQ(d.at("source").as_string(), "");
  EXPECT_EQ(d.at("platform").as_string(), "");
}

TEST_F(VideoRoutes, CompatibilityRouteAnswersWithoutTheEnvelope) {
  auto ok = Do("GET", "/video/share/url/parse?url=" + QueryEscape("看 https://b23.tv/AbCdEf1"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Comparing the whole text pins the key order and also the absence of fields such as source and
  // video_qualities, which the enveloped route does return.
  EXPECT_EQ(ok->body,
            R"({"author":{"uid":"","name":"","avatar":""},"title":"https://b23.tv/AbCdEf1","video_url":"https://v/ok.mp4",)"
            R"("music_url":"","cover_url":"","images":[]})");

  auto missing = Do("GET", "/video/share/url/parse");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->body, R"({"error":"url 不能为空"})");

  // Parser errors pass unclassified.
  auto unknown = Do("GET", "/video/share/url/parse?url=" + QueryEscape("https://unknown.example/1"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  // The same kind of link on /api/v1/parse gets a Chinese prefix and code 4001; here the parser's
  // text stands alone.
  EXPECT_EQ(unknown->body, R"({"error":"share url [https://unknown.example/1] does not have source config"})");
}

class ParseAppRoutes : public AppServerTest {};

TEST_F(ParseAppRoutes, PlatformTableInOrder) {
  StartApp();
  auto r = Do("GET", "/api/v1/platforms");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto data = r->Json().at("data");
  EXPECT_EQ(data.at("total").as_int64(), 26);
  const auto& rows = data.at("platforms").as_array();
  // This has to stop the test on a mismatch, because the loop below indexes order and hosts by row
  // number.
  ASSERT_EQ(rows.size(), 26u);
  const std::vector<std::string> order = {"douyin", "kuaishou", "redbook", "pipixia", "weibo", "huoshan", "pipigaoxiao",
                                          "weishi", "xigua", "zuiyou", "lishipin", "quanmin", "doupai", "lvzhou",
                                          "quanminkge", "sixroom", "meipai", "xinpianchang", "haokan", "huya", "acfun",
                                          "cctv", "bilibili", "qqvideo", "sohu", "twitter"};
  // Each number belongs to the platform at the same position in order: index 2 is redbook with 3
  // hosts, the three spelled out below.
  const std::vector<std::size_t> hosts = {3, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 2, 1, 2, 3};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("source").as_string(), order[i]);
    EXPECT_EQ(rows[i].at("domains").as_array().size(), hosts[i]) << order[i];
    EXPECT_TRUE(rows[i].at("video").as_bool());
  }
  EXPECT_EQ(json::Encode(rows[2]),
            R"({"source":"redbook","name":"小红书","video":true,"images":true,"livephoto":true,)"
            R"("domains":["xhslink.com","xiaohongshu.com","xhs.cn"]})");
  EXPECT_EQ(rows[11].at("name").as_string(), "度小视(原全民)");
  EXPECT_EQ(rows[25].at("name").as_string(), "X(Twitter)");
  EXPECT_FALSE(rows[5].at("images").as_bool());
}

TEST_F(ParseAppRoutes, RoutesAreWiredBehindTheToken) {
  StartApp("secret");
  for (const char* path : {"/api/v1/platforms", "/video/share/url/parse?url=x", "/api/v1/parse?url=x"}) {
    auto r = Do("GET", path);
    ASSERT_TRUE(r);
    // The value x contains no link, which would earn a 400 from the handler, so a 401 shows that
    // the token is checked first.
    EXPECT_EQ(r->status, 401) << path;
  }
  const Headers auth = {{"Authorization", "Bearer secret"}};
  // The real parser refuses a link no platform owns before any request is made.
  auto unknown = Do("GET", "/api/v1/parse?url=" + QueryEscape("https://www.example.com/v/1"), auth);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(unknown->Json().at("code").as_int64(), 4001);
  auto compat = Do("GET", "/video/share/url/parse", auth);
  ASSERT_TRUE(compat);
  // With the token accepted, the missing url is what gets refused, so the request did reach the
  // compatibility handler.
  EXPECT_EQ(compat->status, 400);
  EXPECT_EQ(compat->body, R"({"error":"url 不能为空"})");
  // The platform table lists sohu, so the request passes the check that turns youku away and fails
  // later, on the missing id parser.
  auto post = Do("POST", "/api/v1/parse/id", {{"Authorization", "Bearer secret"}, kJSON[0]}, R"({"source":"sohu","id":"1"})");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->Json().at("message").as_string(), "该平台不支持此种解析方式: source sohu has no video id parser");
}

}  // namespace
