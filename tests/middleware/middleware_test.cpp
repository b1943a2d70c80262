// The request filters: masking, token authentication and the API call logger, the last two
// observed through the real server.
#include <gtest/gtest.h>

#include "middleware/middleware.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

TEST(MaskSensitiveURI, MasksTokenAndCookieValuesOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/api/v1/logs?token=abc", "/api/v1/logs?token=***"},
      {"/a?x=1&cookie=sid%3D1%3B+b%3D2&y=2", "/a?x=1&cookie=***&y=2"},
      {"/a?token=t1&page=2&cookie=c&q=token", "/a?token=***&page=2&cookie=***&q=token"},
      {"/a?token=&x=1", "/a?token=***&x=1"},
      {"/a?token=one&token=two", "/a?token=***&token=***"},
      {"token=first", "token=***"},
      {"/a?Token=abc&COOKIE=x", "/a?Token=abc&COOKIE=x"},
      {"/a?mytoken=abc&x_cookie=1", "/a?mytoken=abc&x_cookie=1"},
      {"/a?tokens=abc", "/a?tokens=abc"},
      {"/token=abc/b", "/token=abc/b"},
      {"/a?q=x#token=1", "/a?q=x#token=1"},
      {"/plain", "/plain"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(middleware::maskSensitiveURI(tc.in), tc.want);
  }
}

class FilterTest : public AppServerTest {};

TEST_F(FilterTest, TokenAuthWithAConfiguredToken) {
  StartApp("s3cret");
  struct Case {
    std::string name, target;
    Headers headers;
    bool pass;
  } cases[] = {
      {"bearer header", "/api/v1/logs", {{"Authorization", "Bearer s3cret"}}, true},
      {"extra blanks around the token", "/api/v1/logs", {{"Authorization", "Bearer    s3cret   "}}, true},
      {"query token", "/api/v1/logs?token=s3cret", {}, true},
      {"query token with blanks", "/api/v1/logs?token=%20s3cret%20", {}, true},
      {"lower-case scheme", "/api/v1/logs", {{"Authorization", "bearer s3cret"}}, true},
      {"upper-case scheme", "/api/v1/logs", {{"Authorization", "BEARER s3cret"}}, true},
      {"lower-case scheme with a wrong token beats a right query", "/api/v1/logs?token=s3cret",
       {{"Authorization", "bearer nope"}}, false},
      {"scheme without a blank", "/api/v1/logs", {{"Authorization", "Bearers3cret"}}, false},
      {"empty bearer falls back to query", "/api/v1/logs?token=s3cret", {{"Authorization", "Bearer "}}, true},
      {"wrong bearer beats a right query", "/api/v1/logs?token=s3cret", {{"Authorization", "Bearer wrong"}}, false},
      {"other scheme", "/api/v1/logs", {{"Authorization", "Basic czNjcmV0"}}, false},
      {"no credentials", "/api/v1/logs", {}, false},
      {"prefix of the token", "/api/v1/logs?token=s3cre", {}, false},
      {"token plus suffix", "/api/v1/logs", {{"Authorization", "Bearer s3cretX"}}, false},
      {"different case", "/api/v1/logs", {{"Authorization", "Bearer S3CRET"}}, false},
      {"item route needs it too", "/api/v1/logs/abc", {}, false},
      {"health is public", "/health", {}, true},
      {"root is public", "/", {}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Headers h = tc.headers;
    h.emplace_back("X-Request-Id", "auth-rid");
    auto r = Do("GET", tc.target, h);
    ASSERT_TRUE(r);
    if (tc.pass) {
      EXPECT_EQ(r->status, 200) << r->body;
      EXPECT_FALSE(r->HasHeader("WWW-Authenticate"));
      continue;
    }
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->Header("WWW-Authenticate"), R"(Bearer realm="vantrel")");
    EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->body, R"({"code":4010,"message":"未授权：缺少或错误的访问令牌","request_id":"auth-rid"})");
  }
}

TEST_F(FilterTest, TokenWithSurroundingBlanksCanNeverMatch) {
  StartApp(" padded ");
  for (Headers h : {Headers{{"Authorization", "Bearer  padded "}}, Headers{{"Authorization", "Bearer padded"}}}) {
    auto r = Do("GET", "/api/v1/logs", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  auto r = Do("GET", "/api/v1/logs?token=+padded+");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(FilterTest, WithoutATokenEverythingPasses) {
  StartApp("");
  for (Headers h : {Headers{}, Headers{{"Authorization", "Bearer wrong"}}, Headers{{"Authorization", "junk"}}}) {
    auto r = Do("GET", "/api/v1/logs?token=also-wrong", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
}

TEST_F(FilterTest, CallLoggerRecordsFailuresAndChangesOnly) {
  StartApp("s3cret");
  const Headers auth{{"Authorization", "Bearer s3cret"}};

  // Successful reads and the public endpoints leave nothing.
  for (auto target : {"/api/v1/logs", "/api/v1/logs?page=2", "/health", "/"}) {
    auto r = Do("GET", target, auth);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(LogRows(App()).Total, 0);

  // The same read rejected by authentication is recorded with its route pattern.
  auto denied = Do("GET", "/api/v1/logs?token=bad", {{"X-Request-Id", "denied"}, {"User-Agent", "ua/2"}});
  ASSERT_TRUE(denied);
  ASSERT_EQ(denied->status, 401);
  auto rows = LogRows(App());
  ASSERT_EQ(rows.Total, 1);
  EXPECT_EQ(rows.Logs[0].Path, "/api/v1/logs");
  EXPECT_EQ(rows.Logs[0].URI, "/api/v1/logs?token=***");
  EXPECT_EQ(rows.Logs[0].Status, 401);
  EXPECT_EQ(rows.Logs[0].Method, "GET");
  EXPECT_EQ(rows.Logs[0].ClientIP, "127.0.0.1");
  EXPECT_EQ(rows.Logs[0].UserAgent, "ua/2");
  EXPECT_EQ(rows.Logs[0].RequestSize, 0);
  EXPECT_EQ(rows.Logs[0].ResponseSize, static_cast<std::int64_t>(denied->body.size()));
  EXPECT_GE(rows.Logs[0].LatencyMs, 0);
  EXPECT_EQ(rows.Logs[0].Remark, "");

  // A change: the matched pattern, the declared body size and the bytes answered.
  std::string id = rows.Logs[0].ID;
  const std::string body = R"({"remark":"备注"})";
  auto put = Do("PUT", "/api/v1/logs/" + id, {auth[0], {"X-Request-Id", "put-1"}, {"Content-Type", "application/json"}}, body);
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  rows = LogRows(App());
  ASSERT_EQ(rows.Total, 2);
  const auto& rec = rows.Logs[0];
  EXPECT_EQ(rec.RequestID, "put-1");
  EXPECT_EQ(rec.Method, "PUT");
  EXPECT_EQ(rec.Path, "/api/v1/logs/:id");
  EXPECT_EQ(rec.URI, "/api/v1/logs/" + id);
  EXPECT_EQ(rec.Status, 200);
  EXPECT_EQ(rec.RequestSize, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(rec.ResponseSize, static_cast<std::int64_t>(put->body.size()));

  // A chunked body has no declared length.
  auto chunked = Do("PUT", "/api/v1/logs/" + id, {auth[0], {"Transfer-Encoding", "chunked"}},
                    "5\r\n{\"rem\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  rows = LogRows(App());
  ASSERT_EQ(rows.Total, 3);
  EXPECT_EQ(rows.Logs[0].RequestSize, 0);

  // Clearing answers what existed; the clear itself is then the first new row.
  auto clear = Do("DELETE", "/api/v1/logs?confirm=true", {auth[0], {"X-Request-Id", "clear-1"}});
  ASSERT_TRUE(clear);
  ASSERT_EQ(clear->status, 200);
  EXPECT_EQ(clear->Json().at("data").at("deleted").as_int64(), 3);
  rows = LogRows(App());
  ASSERT_EQ(rows.Total, 1);
  EXPECT_EQ(rows.Logs[0].RequestID, "clear-1");
  EXPECT_EQ(rows.Logs[0].Method, "DELETE");
  EXPECT_EQ(rows.Logs[0].Path, "/api/v1/logs");
  EXPECT_EQ(rows.Logs[0].URI, "/api/v1/logs?confirm=true");
  EXPECT_EQ(rows.Logs[0].ResponseSize, static_cast<std::int64_t>(clear->body.size()));
}

TEST_F(FilterTest, HeadFollowsTheReadRule) {
  StartApp("");
  auto head404 = Fetch(server_->Port(), "HEAD", "/api/v1/logs");  // no HEAD route
  ASSERT_TRUE(head404);
  EXPECT_EQ(head404->status, 404);
  EXPECT_EQ(head404->body, "");
  auto rows = LogRows(App());
  ASSERT_EQ(rows.Total, 1);
  EXPECT_EQ(rows.Logs[0].Method, "HEAD");
  EXPECT_EQ(rows.Logs[0].Status, 404);
}

}  // namespace
