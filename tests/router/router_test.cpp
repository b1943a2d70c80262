// The real server (NewServer) on a loopback port: routing, the cross-origin wrapper,
// recovery and request ids, observed over HTTP, in the access log and in the call log.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <mutex>
#include <stdexcept>

#include "core/log.hpp"
#include "handler/envelope.hpp"
#include "router/server.hpp"
#include "support/test_server.hpp"
#include "support/log_capture.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;

namespace {

class RouterTest : public AppServerTest {};

TEST_F(RouterTest, UnknownPathIsPlainText404WithRequestIdAndIsRecordedByRawPath) {
  StartApp();
  auto r = Do("GET", "/nope/%E4%B8%AD?x=1&token=t", {{"X-Request-Id", "rid-404"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found");
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("X-Request-Id"), "rid-404");

  auto rows = LogRows(App());
  ASSERT_EQ(rows.Total, 1);
  const auto& row = rows.Logs[0];
  EXPECT_EQ(row.Path, "/nope/中");
  EXPECT_EQ(row.URI, "/nope/%E4%B8%AD?x=1&token=***");
  EXPECT_EQ(row.Method, "GET");
  EXPECT_EQ(row.Status, 404);
  EXPECT_EQ(row.RequestID, "rid-404");
  EXPECT_EQ(row.ResponseSize, static_cast<std::int64_t>(r->body.size()));
}

TEST_F(RouterTest, TrailingSlashRedirectsKeepTheQuery) {
  StartApp("", [](net::Engine& e) {
    e.GET("/t/dir/", [](net::RequestContext& c) { handler::OK(c, nullptr); });
    e.POST("/t/post", [](net::RequestContext& c) { handler::OK(c, nullptr); });
  });
  struct Case {
    std::string method, target;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/health/", 301, "/health"},
      {"GET", "/api/v1/logs/?page=2&q=a%20b", 301, "/api/v1/logs?page=2&q=a%20b"},
      {"DELETE", "/api/v1/logs/?confirm=true", 307, "/api/v1/logs?confirm=true"},
      {"POST", "/t/post/?a=%2F", 307, "/t/post?a=%2F"},
      {"GET", "/t/dir", 301, "/t/dir/"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    auto r = Do(tc.method, tc.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->Header("Location"), tc.location);
  }
  // The redirect target really is the route.
  auto r = Do("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find(R"({"code":0,"message":"ok","request_id":")"), 0u) << r->body;
  EXPECT_NE(r->body.find(R"("data":{"status":"up"})"), std::string::npos) << r->body;
}

TEST_F(RouterTest, PathParametersAreDecodedAndExactRoutesWin) {
  StartApp("", [](net::Engine& e) {
    e.GET("/t/:a/x/:b", [](net::RequestContext& c) {
      handler::OK(c, json::object{{"route", c.FullPath()}, {"a", c.Param("a")}, {"b", c.Param("b")}});
    });
    e.GET("/t/fixed/x/y", [](net::RequestContext& c) { handler::OK(c, json::object{{"route", c.FullPath()}}); });
  });
  struct Case {
    std::string target;
    int status;
    std::string route, a, b;
  } cases[] = {
      {"/t/%E4%B8%AD/x/b%20c", 200, "/t/:a/x/:b", "中", "b c"},
      {"/t/fixed/x/y", 200, "/t/fixed/x/y", "", ""},
      {"/t/fixed/x/z", 200, "/t/:a/x/:b", "fixed", "z"},
      {"/t/a/x", 404, "", "", ""},
      {"/t/a/x/b/c", 404, "", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto r = Do("GET", tc.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    if (tc.status != 200) continue;
    auto data = r->Json().at("data").as_object();
    EXPECT_EQ(data.at("route").as_string(), tc.route);
    if (!tc.a.empty()) {
      EXPECT_EQ(data.at("a").as_string(), tc.a);
      EXPECT_EQ(data.at("b").as_string(), tc.b);
    }
  }
}

TEST_F(RouterTest, OptionsAnswers204WithoutAuthLoggingOrRecording) {
  StartApp("s3cret");
  StdoutCapture out;
  for (std::string target : {"/api/v1/logs", "/api/v1/logs/abc", "/nowhere/at/all", "/"}) {
    SCOPED_TRACE(target);
    auto r = Do("OPTIONS", target, {{"X-Request-Id", "opt-1"}, {"Origin", "http://elsewhere.test"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->body, "");
    EXPECT_FALSE(r->HasHeader("WWW-Authenticate"));
    EXPECT_FALSE(r->HasHeader("Access-Control-Allow-Origin"));
  }
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(LogRows(App()).Total, 0);
}

TEST_F(RouterTest, TrustedOriginGetsTheCrossOriginHeadersOthersAreServedWithout) {
  ::setenv("SKYVANE_TRUSTED_ORIGINS", " http://ui.test:5173 , ,http://other.test", 1);
  StartApp();
  ::unsetenv("SKYVANE_TRUSTED_ORIGINS");
  const std::pair<std::string, std::string> kCors[] = {
      {"Access-Control-Allow-Origin", "http://ui.test:5173"},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers", "Content-Type, Authorization, X-Live-Cookie, X-Request-Id"},
      {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
      {"Access-Control-Expose-Headers", "X-Request-Id"},
  };
  for (std::string method : {"GET", "OPTIONS"}) {
    SCOPED_TRACE(method);
    auto r = Do(method, "/health", {{"Origin", "http://ui.test:5173"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, method == "GET" ? 200 : 204);
    for (const auto& [k, v] : kCors) EXPECT_EQ(r->Header(k), v) << k;
  }
  // Untrusted, or trusted only by prefix or case: no headers, same answer.
  for (std::string origin : {"http://evil.test", "http://ui.test:51730", "HTTP://UI.TEST:5173"}) {
    SCOPED_TRACE(origin);
    auto r = Do("GET", "/health", {{"Origin", origin}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(R"("status":"up")"), std::string::npos);
    for (const auto& [k, v] : kCors) EXPECT_FALSE(r->HasHeader(k)) << k;
  }
}

TEST(TrustedOrigins, OwnPortOnBothLoopbackNamesPlusTheEnvironmentList) {
  ::setenv("SKYVANE_TRUSTED_ORIGINS", " http://a.test ,, http://b.test:8080 ,", 1);
  auto got = router::TrustedOrigins("8099");
  ::unsetenv("SKYVANE_TRUSTED_ORIGINS");
  EXPECT_EQ(got, (std::vector<std::string>{"http://127.0.0.1:8099", "http://localhost:8099", "http://a.test",
                                           "http://b.test:8080"}));
  EXPECT_EQ(router::TrustedOrigins("1"), (std::vector<std::string>{"http://127.0.0.1:1", "http://localhost:1"}));
}

TEST_F(RouterTest, ThrowingHandlerAnswers500EmptyAndLeavesNoTrace) {
  StartApp("", [](net::Engine& e) {
    e.POST("/t/boom", [](net::RequestContext& c) {
      c.SetHeader("X-Handler", "ran");
      c.Writer().Write("half an answer");
      throw std::runtime_error("kaput");
    });
    e.GET("/t/boom-any", [](net::RequestContext& c) {
      c.SetHeader("Content-Length", "100");  // describes a body that will never come
      throw 42;
    });
    e.GET("/t/boom-late", [](net::RequestContext& c) {
      c.Writer().Write("partial");
      c.Writer().Flush();
      throw std::logic_error("after the head");
    });
  });
  LogCapture logs;
  StdoutCapture out;

  HttpConn conn(server_->Port());
  for (auto [method, target] : {std::pair{"POST", "/t/boom"}, std::pair{"GET", "/t/boom-any"}}) {
    SCOPED_TRACE(target);
    auto r = conn.Do(method, target, {{"X-Request-Id", "boom-1"}}, method == std::string("POST") ? "{}" : "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->Header("Content-Length"), "0");
    EXPECT_EQ(r->Header("X-Request-Id"), "boom-1");
  }
  // The same connection still serves.
  auto ok = conn.Do("GET", "/health", {{"X-Request-Id", "after"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  // Once the head is out, the only honest signal is a broken body.
  HttpConn late(server_->Port());
  ASSERT_TRUE(late.Send(BuildRequest("GET", "/t/boom-late", {{"X-Request-Id", "boom-1"}})));
  auto head = late.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(late.ReadChunk(), "partial");
  EXPECT_EQ(late.ReadChunk(), std::nullopt);
  EXPECT_TRUE(late.PeerClosed());

  out.Restore();
  std::string access = out.Text();
  EXPECT_EQ(access.find("[boom-1]"), std::string::npos) << access;
  EXPECT_NE(access.find("[after] 127.0.0.1 GET /health -> OK ("), std::string::npos) << access;
  auto rows = LogRows(App());
  EXPECT_EQ(rows.Total, 0);
  const auto lines = logs.Messages();
  int recovered = 0;
  for (const auto& l : lines) recovered += l.find("[Recovery] panic recovered") != std::string::npos;
  EXPECT_EQ(recovered, 3);
  EXPECT_TRUE(logs.Contains("kaput"));
}

TEST_F(RouterTest, ClientRequestIdTravelsUnchangedEverywhere) {
  StartApp("s3cret");
  StdoutCapture out;
  const std::string rid = "Client-ID/42 with\tinner blanks";
  auto r = Do("GET", "/api/v1/logs?token=wrong&page=1", {{"X-Request-Id", rid}, {"User-Agent", "tester/1.0"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->Header("X-Request-Id"), rid);
  EXPECT_EQ(r->Json().at("request_id").as_string(), rid);
  std::string access = out.Text();
  EXPECT_EQ(access.rfind("[" + rid + "] 127.0.0.1 GET /api/v1/logs?token=***&page=1 -> Unauthorized (", 0), 0u)
      << access;
  EXPECT_EQ(access.back(), '\n');
  auto rows = LogRows(App());
  ASSERT_EQ(rows.Total, 1);
  EXPECT_EQ(rows.Logs[0].RequestID, rid);
  EXPECT_EQ(rows.Logs[0].UserAgent, "tester/1.0");

  // Without one, a fresh 16-hex id appears in the header and the envelope alike.
  auto h = Do("GET", "/health");
  ASSERT_TRUE(h);
  std::string id = h->Header("X-Request-Id");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(h->Json().at("request_id").as_string(), id);
  auto h2 = Do("GET", "/health");
  ASSERT_TRUE(h2);
  EXPECT_NE(h2->Header("X-Request-Id"), id);
}

TEST_F(RouterTest, AccessLogHonoursForwardedClientAddress) {
  StartApp();
  StdoutCapture out;
  auto r = Do("POST", "/nowhere?cookie=sid%3D1", {{"X-Request-Id", "fwd"}, {"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}});
  ASSERT_TRUE(r);
  EXPECT_NE(out.Text().find("[fwd] 203.0.113.9 POST /nowhere?cookie=*** -> Not Found ("), std::string::npos)
      << out.Text();
  auto rows = LogRows(App());
  ASSERT_EQ(rows.Total, 1);
  EXPECT_EQ(rows.Logs[0].ClientIP, "203.0.113.9");
}

TEST(NewServer, ListensOnLoopbackOnlyWithoutAToken) {
  TempDir dir;
  auto open = router::NewServer(TestConfig(dir.Path()));
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_EQ(open->http->Addr(), "127.0.0.1:0");
  auto guarded = router::NewServer(TestConfig(dir.Path(), "s3cret"));
  ASSERT_TRUE(guarded) << guarded.error().Text();
  EXPECT_EQ(guarded->http->Addr(), ":0");
}

TEST(NewServer, UnknownServerModeIsRefused) {
  TempDir dir;
  auto cfg = TestConfig(dir.Path());
  cfg.ServerMode = "prod";
  auto s = router::NewServer(cfg);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("\"prod\""), std::string::npos) << s.error().Text();
}

}  // namespace
