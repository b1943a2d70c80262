// The HTTP server on a loopback port: wire handling, hostile clients, load and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace {

// Fixture for the wire and shutdown tests. A test that needs its own route adds it to engine_
// before calling Start(); /ok (answers "fine") and /echo (answers with the request body) are used
// without being registered here.
class ServerTest : public BareServerTest {};

// ---- wire handling ----

TEST_F(ServerTest, MalformedRequestsGet400AndTheServerCarriesOn) {
  Start();
  struct Case {
    // The raw text is held as a std::string because one case contains a NUL, which is appended as
    // a char: a literal converted to std::string would end at that byte.
    std::string name, raw;
  } cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n"},
      {"header without colon", "GET /ok HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n"},
      {"target without leading slash", "GET ok HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bad escape in the path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"non-numeric content length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"},
      {"two different content lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"bad chunk size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"NUL in a header", std::string("GET /ok HTTP/1.1\r\nHost: x\r\nX-A: a") + '\0' + "b\r\n\r\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case gets a fresh connection, since the 400 answer closes the one it came on.
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send(tc.raw));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->Header("Connection"), "close");
    EXPECT_TRUE(conn.PeerClosed());
  }
  ExpectHealthy();
}

// All steps share one connection, so every answer has to be read to its end before the next step,
// or its leftover bytes would be taken for the following answer. The "Connection: close" request
// therefore comes last.
TEST_F(ServerTest, KeepAlivePipeliningAbsoluteTargetsAndContinue) {
  Start();
  HttpConn conn(server_->Port());
  // Two requests in one write come back in order.
  ASSERT_TRUE(conn.Send(BuildRequest("POST", "/echo", {}, "first") + BuildRequest("POST", "/echo", {}, "second")));
  auto a = conn.Read();
  auto b = conn.Read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "first");
  EXPECT_EQ(b->body, "second");
  // Absolute-form targets are served by their path.
  auto abs = conn.Do("GET", "http://example.test/ok?x=1");
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->body, "fine");
  // A client that waits for 100 Continue before sending its body.
  ASSERT_TRUE(conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // The interim 100 has no body, so only a head is read; the real answer follows once the four
  // body bytes are sent.
  auto interim = conn.ReadHead();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.Send("body"));
  auto fin = conn.Read();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->body, "body");
  // "Connection: close" is honoured.
  auto last = conn.Do("GET", "/ok", {{"Connection", "close"}});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(conn.PeerClosed());
}

TEST_F(ServerTest, OversizedHeadersAndBodiesAreRefused) {
  // The first two blocks exceed the 1 MiB head limit, the third the 64 KiB body limit with 100
  // KiB.
  Start(net::ServerLimits{.max_header_bytes = 1 << 20, .max_body_bytes = 64 << 10});
  {
    HttpConn conn(server_->Port());
    std::string big(1100 << 10, 'h');
    ASSERT_TRUE(conn.Send("GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n"));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
  }
  {
    HttpConn conn(server_->Port());
    std::string headers = "GET /ok HTTP/1.1\r\nHost: x\r\n";
    // Here no single field is large, only their sum: each line takes 58 to 62 bytes, so 20000 of
    // them come to about 1.2 MB, above the 1048576 allowed.
    for (int i = 0; i < 20000; ++i) headers += fmt::format("X-H{}: {}\r\n", i, std::string(50, 'v'));
    ASSERT_TRUE(conn.Send(headers + "\r\n"));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
  }
  {
    HttpConn conn(server_->Port());
    auto r = conn.Do("POST", "/echo", {}, std::string(100 << 10, 'b'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  ExpectHealthy();
}

TEST_F(ServerTest, ClientLeavingMidRequestNeverReachesTheHandler) {
  std::atomic<int> calls{0};
  engine_.POST("/count", [&](net::RequestContext& c) {
    ++calls;
    c.String(200, "counted");
  });
  Start();
  // The three requests break off inside a header name, after 8 of 100 declared body bytes, and
  // after 3 bytes of a chunk announced as hex 10, which is 16.
  for (std::string partial : {std::string("POST /count HTTP/1.1\r\nHost: x\r\nContent-Le"),
                              std::string("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"half\":"),
                              std::string("POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc")}) {
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send(partial));
    // Only the sending side is shut, so the server sees the end of input while the client can
    // still watch for the server closing.
    conn.ShutdownWrite();
    EXPECT_TRUE(conn.PeerClosed());
  }
  {
    // An abrupt close as well (the socket goes without a half-close).
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  }
  ExpectHealthy();
  EXPECT_EQ(calls, 0);
  // A complete request must count, which shows that the zero above did not come from a route that
  // never matches.
  auto full = Do("POST", "/count", {}, "x");
  ASSERT_TRUE(full);
  EXPECT_EQ(calls, 1);
}

// ---- load ----

TEST(ServerLoad, ThousandRequestsFromFiftyKeepAliveClients) {
  TempDir dir;
  auto server = TestServer::App(TestConfig(dir.Path()));
  ASSERT_TRUE(server);
  server->Start();
  StdoutCapture quiet;  // a thousand access lines

  constexpr int kClients = 50, kPerClient = 20;
  std::atomic<int> good{0};
  // One slot per client thread, sized up front, so the threads write without a lock; the slots are
  // read only after the joins. A client stops at its first problem.
  std::vector<std::string> problems(kClients);
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      HttpConn conn(server->Port());
      for (int i = 0; i < kPerClient; ++i) {
        std::string rid = fmt::format("load-{}-{}", t, i);
        // Failing writes: every one of them is recorded.
        auto r = conn.Do("POST", fmt::format("/api/v1/nothing/{}/{}?token=t", t, i), {{"X-Request-Id", rid}},
                         R"({"n":1})");
        if (!r) {
          problems[t] = fmt::format("no answer to {}", rid);
          return;
        }
        // The 404 is expected, as the path has no route. Comparing the echoed id catches an answer
        // delivered to the wrong connection.
        if (r->status != 404 || r->Header("X-Request-Id") != rid) {
          problems[t] = fmt::format("{}: {} {}", rid, r->status, r->Header("X-Request-Id"));
          return;
        }
        ++good;
      }
    });
  }
  for (auto& th : clients) th.join();
  quiet.Restore();
  for (const auto& p : problems) EXPECT_EQ(p, "");
  EXPECT_EQ(good, kClients * kPerClient);

  auto rows = LogRows(*server->Application());
  // Counted before /health is fetched, so that request cannot add to the 1000 expected rows.
  EXPECT_EQ(rows.Total, kClients * kPerClient);
  service::APILogQuery one;
  // The last request of the last client: t = 49, i = 19. Its row must keep the path without the
  // query, mask the token in the URI and give the 7 bytes of {"n":1} as the size.
  one.RequestID = "load-49-19";
  auto found = server->Application()->apiLogs->List(one);
  ASSERT_EQ(found.Total, 1);
  EXPECT_EQ(found.Logs[0].Path, "/api/v1/nothing/49/19");
  EXPECT_EQ(found.Logs[0].URI, "/api/v1/nothing/49/19?token=***");
  EXPECT_EQ(found.Logs[0].RequestSize, 7);
  auto health = Fetch(server->Port(), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// ---- shutdown ----

TEST_F(ServerTest, CloseReturnsWithIdleConnectionsAndActiveStreams) {
  std::atomic<int> streams_ended{0};
  Gate streaming;
  engine_.GET("/wait", [&](net::RequestContext& c) {
    c.Writer().Write("open");
    c.Writer().Flush();
    streaming.Open();
    c.Ctx().Sleep(60s);  // ends early when the server closes
    ++streams_ended;
  });
  engine_.GET("/ticker", [&](net::RequestContext& c) {
    c.Writer().Flush();
    streaming.Open();
    // Unlike /wait, this handler does not sleep on the request context: it ends when a write fails
    // after the close. Left alone it would run for at least 60 s (30000 rounds of 2 ms).
    for (int i = 0; i < 30000 && c.Writer().Write("t"); ++i) std::this_thread::sleep_for(2ms);
    ++streams_ended;
  });
  Start();

  std::vector<std::unique_ptr<HttpConn>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<HttpConn>(server_->Port()));
    ASSERT_TRUE(idle.back()->Do("GET", "/ok"));
  }
  HttpConn silent(server_->Port());  // connected, never sent a byte
  HttpConn waiter(server_->Port()), ticker(server_->Port());
  ASSERT_TRUE(waiter.Send(BuildRequest("GET", "/wait")));
  ASSERT_TRUE(ticker.Send(BuildRequest("GET", "/ticker")));
  // The handlers must already be running when Close is called, or streams_ended could stay below
  // 2.
  ASSERT_TRUE(streaming.Wait(2));

  // Close runs on another thread so that the wait for it can be bounded at 10 s.
  auto closed = std::async(std::launch::async, [&] { server_->Http().Close(); });
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "Close hangs";
  server_->Stop();  // joins the serving thread
  EXPECT_EQ(streams_ended, 2);

  for (auto& c : idle) EXPECT_TRUE(c->PeerClosed());
  EXPECT_TRUE(silent.PeerClosed());
  EXPECT_TRUE(waiter.PeerClosed());
  EXPECT_TRUE(ticker.PeerClosed());
  HttpConn late(server_->Port());
  // Either outcome passes: the connection is refused, or it is made but gets no answer.
  EXPECT_FALSE(late.Connected() && late.Do("GET", "/ok").has_value());
}

// Serve after Close must return ErrServerClosed instead of blocking, and a further Close must do
// no harm. Port 0 lets the system pick a free port, which Port() reports after Listen.
TEST(ServerLifecycle, CloseBeforeServeAndTwiceIsHarmless) {
  net::HttpServer s("127.0.0.1:0", [](net::RequestContext& c) { c.String(200, "x"); });
  ASSERT_TRUE(s.Listen());
  EXPECT_NE(s.Port(), 0);
  s.Close();
  auto r = s.Serve();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), net::ErrServerClosed));
  s.Close();

  net::HttpServer taken(fmt::format("127.0.0.1:{}", 0), [](net::RequestContext&) {});
  ASSERT_TRUE(taken.Listen());
  // The first server stays alive and keeps its port bound, so this Listen must fail, and the error
  // text must name the actual port.
  net::HttpServer clash(fmt::format("127.0.0.1:{}", taken.Port()), [](net::RequestContext&) {});
  auto err = clash.Listen();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", taken.Port()));
}

}  // namespace
