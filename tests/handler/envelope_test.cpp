// The JSON envelope on the wire, the error mapping, and the small request helpers that
// handlers share.
#include <gtest/gtest.h>

#include <atomic>

#include "core/error.hpp"
#include "handler/envelope.hpp"
#include "middleware/middleware.hpp"
#include "model/errors.hpp"
#include "net/outside_failure.hpp"
#include "net/unreachable.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

// One row of the mapping table: the error put in, then what the client must see, then what is
// meant for the log.
struct ErrorCase {
  std::string name;
  Error err;
  int status;
  int code;
  std::string message;
  // This field and the next have defaults, so rows without log text or a reason can leave them
  // out.
  std::string logged = {};  // the library's text, kept for the log only
  std::string reason = {};
};

std::vector<ErrorCase> ErrorCases() {
  const Error unreachable =
      net::UnreachableError("Get \"https://v.douyin.com/x\": Could not resolve host: v.douyin.com", "v.douyin.com");
  // Taken from the sentinel itself, so two rows carry identical text and differ only in identity.
  // The copy maps to code 4000 and the real sentinel to 4002, which shows that the text is not
  // what is compared.
  const std::string share_text(model::ErrNoShareLink.Text());
  return {
      {"invalid input wrapped in a plain error", Error::WrapPrefix("parse: ", Error::Kinded(KindInvalidInput, "链接无效")),
       400, 4000, "链接无效"},
      {"same text as the share-link sentinel, other identity", Error::Kinded(KindInvalidInput, share_text), 400, 4000,
       share_text},
      {"share-link sentinel itself", model::ErrNoShareLink, 400, 4002, share_text},
      {"share-link sentinel wrapped twice",
       Error::WrapPrefix("a: ", Error::WrapPrefix("b: ", model::ErrNoShareLink)), 400, 4002, share_text},
      {"unsupported", Error::Kinded(KindUnsupported, "暂不支持该平台"), 400, 4001, "暂不支持该平台"},
      {"upstream behind a wrap", Error::WrapPrefix("fetch: ", Error::Kinded(KindUpstream, "上游返回异常")), 422, 4220,
       "上游返回异常"},
      {"plain library error keeps its own text", Error::New("dial tcp 10.0.0.1:443: connection refused"), 500, 5000,
       "dial tcp 10.0.0.1:443: connection refused"},
      {"unknown kind", Error::Kinded("quota", "额度用尽"), 500, 5000, "额度用尽"},
      {"unreachable host behind wraps names the host, keeps the library text for the log",
       Error::WrapPrefix("解析失败: ", Error::WrapPrefix("douyin: ", unreachable)), 422, 4220,
       "无法连接 v.douyin.com，请检查网络或在设置中填写代理",
       "解析失败: douyin: Get \"https://v.douyin.com/x\": Could not resolve host: v.douyin.com", "unreachable"},
      {"unreachable proxy names the proxy, not the target",
       Error::WrapPrefix("解析失败: ", net::ProxyUnreachableError("Get \"https://v.douyin.com/x\": Failed to connect",
                                                                  "127.0.0.1")),
       422, 4220, "无法连接代理 127.0.0.1，请检查设置中的代理",
       "解析失败: Get \"https://v.douyin.com/x\": Failed to connect", "unreachable"},
      {"a platform's 403 asks for the cookie and names only the host",
       net::HTTPStatusError("bilibili 请求 https://api.live.bilibili.com/room 返回状态码 403",
                            "https://api.live.bilibili.com/room?access_key=SECRET", 403),
       422, 4220, "api.live.bilibili.com 拒绝了请求（HTTP 403），可能需要在设置中填写 Cookie",
       "bilibili 请求 https://api.live.bilibili.com/room 返回状态码 403", "refused"},
      {"a service's own sentence with its prefix is kept",
       net::UserFacingError(KindUpstream, "获取直播间信息失败: ",
                            net::HTTPStatusError("HTTP 502", "https://www.douyu.com/1", 502)),
       422, 4220, "获取直播间信息失败: www.douyu.com 暂时无法提供服务（HTTP 502），请稍后重试", "", "upstream"},
  };
}

// A bare engine: routes under /id get a request id, the others do not.
class EnvelopeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.SetMode(net::Mode::Test);
    // Attaching the filter to this group alone lets the same handlers be checked with and without
    // a request_id in the body.
    auto id = engine_.Group("/id", {middleware::RequestID()});
    // The keys are deliberately out of alphabetical order and the value holds characters that get
    // escaped, so the exact body shows both insertion order and escaping.
    id.GET("/ok", [](net::RequestContext& c) { handler::OK(c, json::object{{"b", 1}, {"a", "<&>"}}); });
    // A null payload must leave the data key out altogether, not write "data":null.
    id.GET("/null", [](net::RequestContext& c) { handler::OK(c, nullptr); });
    id.GET("/fail", [](net::RequestContext& c) { handler::Fail(c, 409, 4000, "冲突 <x>"); });
    // The path carries the index of a row in cases_, which lets one route serve the whole table.
    // An index outside it would make at() throw.
    id.GET("/error/:n", [this](net::RequestContext& c) {
      handler::FailError(c, cases_.at(std::stoul(c.Param("n"))).err);
    });
    // Fail in a filter stops the chain before the handler.
    auto guarded = engine_.Group("/guarded", {[](net::RequestContext& c) { handler::Fail(c, 400, 4000, "stop"); }});
    // Runs only if the filter failed to stop the chain, and reached_ records that.
    guarded.GET("/x", [this](net::RequestContext& c) {
      reached_ = true;
      handler::OK(c, nullptr);
    });
    engine_.GET("/plain/ok", [](net::RequestContext& c) { handler::OK(c, json::array{1, 2}); });
    engine_.GET("/plain/fail", [](net::RequestContext& c) { handler::Fail(c, 500, 5000, "boom"); });
    // The server is created after all routes have been registered on the engine.
    server_ = TestServer::Bare(engine_);
    server_->Start();
  }

  std::optional<HttpResponse> Get(std::string_view target, const Headers& h = {}) {
    return Fetch(server_->Port(), "GET", target, h);
  }

  std::vector<ErrorCase> cases_ = ErrorCases();
  // Atomic because the handler would set it while serving a request and the test body reads it.
  std::atomic<bool> reached_{false};
  net::Engine engine_;
  // Declared last and so destroyed first: the handlers reach cases_ and reached_ through this
  // fixture, which must still exist while the server runs.
  std::unique_ptr<TestServer> server_;
};

TEST_F(EnvelopeWire, BodiesAreExactInKeyOrderAndOmitEmptyParts) {
  struct Case {
    std::string target;
    Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"/id/ok", {{"X-Request-Id", "rid-1"}}, 200,
       R"({"code":0,"message":"ok","request_id":"rid-1","data":{"b":1,"a":"\u003c\u0026\u003e"}})"},
      {"/id/null", {{"X-Request-Id", "rid-2"}}, 200, R"({"code":0,"message":"ok","request_id":"rid-2"})"},
      {"/id/fail", {{"X-Request-Id", "rid-3"}}, 409, R"({"code":4000,"message":"冲突 \u003cx\u003e","request_id":"rid-3"})"},
      {"/plain/ok", {}, 200, R"({"code":0,"message":"ok","data":[1,2]})"},
      {"/plain/fail", {}, 500, R"({"code":5000,"message":"boom"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto r = Get(tc.target, tc.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->body, tc.body);
    // Checked for every row, so error answers must carry the same content type as successes.
    EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(EnvelopeWire, FailErrorMapsKindsAndSentinelIdentity) {
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    const auto& tc = cases_[i];
    SCOPED_TRACE(tc.name);
    // Each error is mapped twice: directly, where the log text can be seen, and then through the
    // route, where only the client's part may appear.
    auto direct = handler::MapError(tc.err);
    EXPECT_EQ(direct.status, tc.status);
    EXPECT_EQ(direct.code, tc.code);
    EXPECT_EQ(direct.message, tc.message);

    // The loop index selects the same row on the server, and the sent id must come back in the
    // body.
    auto r = Get("/id/error/" + std::to_string(i), {{"X-Request-Id", "e"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    auto body = r->Json();
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_EQ(body.at("code").as_int64(), tc.code);
    EXPECT_EQ(body.at("message").as_string(), tc.message);
    EXPECT_EQ(body.at("request_id").as_string(), "e");
    EXPECT_FALSE(body.as_object().contains("data"));
    // Checked on the direct result only, because the log text is not part of the answer.
    EXPECT_EQ(direct.logged, tc.logged);
    EXPECT_EQ(direct.reason, tc.reason);
    // The library's text never reaches the answer; `reason` appears only for a platform failure.
    EXPECT_FALSE(body.as_object().contains("detail"));
    // One row's address has access_key=SECRET in its query. The message names just the host, so
    // the value must not show anywhere in the raw body.
    EXPECT_EQ(r->body.find("SECRET"), std::string::npos);
    // An absent reason must mean an absent key, not an empty string.
    if (tc.reason.empty()) {
      EXPECT_FALSE(body.as_object().contains("reason"));
    } else {
      EXPECT_EQ(body.at("reason").as_string(), tc.reason);
    }
  }
}

TEST_F(EnvelopeWire, FailInAFilterStopsTheChain) {
  auto r = Get("/guarded/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // There is no request_id here because the guarded group does not use that filter.
  EXPECT_EQ(r->body, R"({"code":4000,"message":"stop"})");
  EXPECT_FALSE(reached_);
}

// ---- helpers read from a request context built in memory ----

net::RequestContext Ctx(std::string raw_query, net::Headers headers = {}) {
  // Only the request fields are filled in, so these helpers can be tested without a server or a
  // socket.
  net::Request req;
  req.method = "GET";
  req.path = "/";
  // Must come before raw_query is moved from below, or the target would lose its query.
  req.target = "/?" + raw_query;
  req.raw_query = std::move(raw_query);
  req.headers = std::move(headers);
  return net::RequestContext(std::move(req), nullptr, nullptr, Context::Background());
}

// Twelve spellings are accepted and everything else gives no value. Mixed case such as "tRUE" and
// a leading blank are rejected, so the helper neither folds case nor trims.
TEST(QueryBool, AcceptsExactlyTheBooleanSpellings) {
  struct Case {
    std::string query;
    // No value is kept apart from false, so a caller can tell a missing or unreadable parameter
    // from an explicit "false".
    std::optional<bool> want;
  } cases[] = {
      {"v=1", true},        {"v=t", true},       {"v=T", true},         {"v=TRUE", true},
      {"v=true", true},     {"v=True", true},    {"v=0", false},        {"v=f", false},
      {"v=F", false},       {"v=FALSE", false},  {"v=false", false},    {"v=False", false},
      {"", std::nullopt},   {"v=", std::nullopt}, {"v", std::nullopt},  {"v=yes", std::nullopt},
      {"v=tRUE", std::nullopt}, {"v=%20true", std::nullopt}, {"v=2", std::nullopt}, {"w=true", std::nullopt},
      {"v=false&v=true", false},  // first value wins
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto c = Ctx(tc.query);
    EXPECT_EQ(handler::queryBool(c, "v"), tc.want);
  }
}

// A header that is blank after trimming counts as absent. The query value is decoded before it is
// trimmed: "+sid%3Dq+" becomes " sid=q " and then "sid=q", and the encoded tab and newline in the
// third row go the same way.
TEST(RequestCookie, HeaderBeatsQueryAndBothAreTrimmed) {
  struct Case {
    std::string name;
    std::string header;  // empty: not sent
    std::string query;
    std::string want;
  } cases[] = {
      {"header wins", "  sid=h  ", "cookie=sid%3Dq", "sid=h"},
      {"blank header falls back to the query", "   ", "cookie=+sid%3Dq+", "sid=q"},
      {"query only", "", "cookie=%09a%3Db%0A", "a=b"},
      {"neither", "", "other=1", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    net::Headers h;
    // An empty string means that no header is added, while the row with three blanks does send
    // one. These are two separate ways to reach the query.
    if (!tc.header.empty()) h.Add("X-Live-Cookie", tc.header);
    auto c = Ctx(tc.query, h);
    EXPECT_EQ(handler::requestCookie(c), tc.want);
  }
}

// A missing entry and one of another type both read as an empty id. The number 42 is neither
// converted to text nor treated as an error.
TEST(RequestID, ReadsOnlyAStoredString) {
  auto c = Ctx("");
  EXPECT_EQ(handler::requestID(c), "");
  c.Set("request_id", 42);
  EXPECT_EQ(handler::requestID(c), "");
  c.Set("request_id", std::string("abc"));
  EXPECT_EQ(handler::requestID(c), "abc");
}

}  // namespace
