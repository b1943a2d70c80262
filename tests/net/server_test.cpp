// The HTTP server on a loopback port: wire handling, file responses, streaming,
// robustness against hostile clients, and shutdown.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "handler/envelope.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace {

// A one-shot hand-off between a handler thread and the test, bounded so a fault fails the
// test instead of hanging it.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    ++opened_;
    cv_.notify_all();
  }
  // Waits for the n-th Open.
  bool Wait(int n = 1) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return opened_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int opened_ = 0;
};

std::string HttpTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

class ServerTest : public ::testing::Test {
 protected:
  void Start(net::ServerLimits limits = {}) {
    server_ = TestServer::Bare(engine_, limits);
    server_->Start();
  }
  std::optional<HttpResponse> Do(std::string_view method, std::string_view target, const Headers& h = {},
                                 std::string_view body = {}) {
    return Fetch(server_->Port(), method, target, h, body);
  }
  void ExpectHealthy() {
    auto r = Do("GET", "/ok");
    ASSERT_TRUE(r) << "server stopped answering";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "fine");
  }

  void SetUp() override {
    engine_.SetMode(net::Mode::Test);
    engine_.GET("/ok", [](net::RequestContext& c) { c.String(200, "fine"); });
    engine_.POST("/echo", [](net::RequestContext& c) { c.String(200, c.Body()); });
  }

  TempDir dir_;
  net::Engine engine_;
  std::unique_ptr<TestServer> server_;
};

// ---- wire handling ----

TEST_F(ServerTest, MalformedRequestsGet400AndTheServerCarriesOn) {
  Start();
  struct Case {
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
  for (std::string partial : {std::string("POST /count HTTP/1.1\r\nHost: x\r\nContent-Le"),
                              std::string("POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"half\":"),
                              std::string("POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc")}) {
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send(partial));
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
  auto full = Do("POST", "/count", {}, "x");
  ASSERT_TRUE(full);
  EXPECT_EQ(calls, 1);
}

// ---- file responses ----

class FileTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    path_ = dir_.Path() / "clip.mp4";
    for (int i = 0; i < 100; ++i) content_.push_back(static_cast<char>('A' + i % 26));
    std::ofstream(path_, std::ios::binary) << content_;
    struct stat st{};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    last_modified_ = HttpTime(st.st_mtim.tv_sec);
    mtime_ = st.st_mtim.tv_sec;
    auto serve = [this](net::RequestContext& c) { c.File(path_, c.Query("name")); };
    engine_.GET("/file", serve);
    engine_.Handle("HEAD", "/file", serve);
    engine_.GET("/missing", [this](net::RequestContext& c) { c.File(dir_.Path() / "nope.mp4"); });
    engine_.GET("/dir", [this](net::RequestContext& c) { c.File(dir_.Path()); });
    Start();
  }

  std::filesystem::path path_;
  std::string content_;
  std::string last_modified_;
  std::time_t mtime_ = 0;
};

TEST_F(FileTest, FullAnswerCarriesLengthTypeAndDate) {
  auto r = Do("GET", "/file");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, content_);
  EXPECT_EQ(r->Header("Content-Length"), "100");
  EXPECT_EQ(r->Header("Content-Type"), "video/mp4");
  EXPECT_EQ(r->Header("Last-Modified"), last_modified_);
  EXPECT_EQ(r->Header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(r->HasHeader("Content-Disposition"));
  EXPECT_FALSE(r->chunked);

  for (auto target : {"/missing", "/dir"}) {
    auto m = Do("GET", target);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 404) << target;
  }
}

TEST_F(FileTest, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::size_t from, len;  // expected body slice
  } cases[] = {
      {"bytes=10-19", 206, "bytes 10-19/100", 10, 10},
      {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
      {"bytes=-5", 206, "bytes 95-99/100", 95, 5},
      {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"bytes=90-", 206, "bytes 90-99/100", 90, 10},
      {"bytes=95-500", 206, "bytes 95-99/100", 95, 5},
      {"bytes=100-", 416, "bytes */100", 0, 0},
      {"bytes=20-10", 416, "bytes */100", 0, 0},
      {"bytes=-0", 416, "bytes */100", 0, 0},
      {"bytes=x-y", 416, "bytes */100", 0, 0},
      {"bytes=0-1,5-6", 200, "", 0, 100},  // several ranges: the whole file
      {"items=0-5", 200, "", 0, 100},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.range);
    auto r = Do("GET", "/file", {{"Range", tc.range}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->Header("Content-Range"), tc.content_range);
    if (tc.status == 416) continue;
    EXPECT_EQ(r->body, content_.substr(tc.from, tc.len));
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(tc.len));
  }
}

TEST_F(FileTest, ConditionalRequests) {
  struct Case {
    std::string name;
    Headers headers;
    int status;
  } cases[] = {
      {"same date", {{"If-Modified-Since", last_modified_}}, 304},
      {"later date", {{"If-Modified-Since", HttpTime(mtime_ + 3600)}}, 304},
      {"earlier date", {{"If-Modified-Since", HttpTime(mtime_ - 1)}}, 200},
      {"unparsable date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"same date but a range", {{"If-Modified-Since", last_modified_}, {"Range", "bytes=0-1"}}, 304},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HttpConn conn(server_->Port());
    auto r = conn.Do("GET", "/file", tc.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    if (tc.status == 304) {
      EXPECT_FALSE(r->HasHeader("Content-Type"));
      EXPECT_FALSE(r->HasHeader("Content-Length"));
    } else {
      EXPECT_EQ(r->body, content_);
    }
    // Nothing stray follows on the connection.
    auto next = conn.Do("GET", "/ok");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "fine");
  }
}

TEST_F(FileTest, HeadHasLengthButNoBody) {
  HttpConn conn(server_->Port());
  auto h = conn.Do("HEAD", "/file");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->Header("Content-Length"), "100");
  auto hr = conn.Do("HEAD", "/file", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(hr);
  EXPECT_EQ(hr->status, 206);
  EXPECT_EQ(hr->Header("Content-Length"), "10");
  // Had a body been sent, it would now be read as the next answer.
  auto next = conn.Do("GET", "/ok");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "fine");
}

TEST_F(FileTest, AttachmentNames) {
  struct Case {
    std::string query, disposition;
  } cases[] = {
      {"clip.mp4", R"(attachment; filename="clip.mp4")"},
      {"%E4%B8%AD%E6%96%87%20%E7%89%87%E6%AE%B5.mp4",
       "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87+%E7%89%87%E6%AE%B5.mp4"},
      {"say%20%22hi%22%5C.mp4", R"(attachment; filename="say \"hi\"\\.mp4")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto r = Do("GET", "/file?name=" + tc.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Disposition"), tc.disposition);
    EXPECT_EQ(r->body, content_);
  }
}

TEST_F(FileTest, LargeFileAcrossReadBuffers) {
  std::string big;
  for (int i = 0; i < (1 << 20) + 17; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << big;
  auto r = Do("GET", "/file");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), big.size());
  EXPECT_TRUE(r->body == big);
  auto part = Do("GET", "/file", {{"Range", "bytes=300000-700000"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == big.substr(300000, 400001));
}

// ---- streaming ----

TEST_F(ServerTest, FlushedChunksArriveInOrderWhileTheHandlerRuns) {
  Gate received;
  engine_.GET("/stream", [&](net::RequestContext& c) {
    c.SetHeader("Content-Type", "text/plain");
    c.Writer().Write("head-");
    c.Writer().Flush();
    for (int i = 1; i <= 3; ++i) {
      // Wait until the client has the previous piece: proof that nothing waits for the end.
      if (!received.Wait(i)) return;
      c.Writer().Write("chunk-" + std::to_string(i));
    }
  });
  Start();
  HttpConn conn(server_->Port());
  ASSERT_TRUE(conn.Send(BuildRequest("GET", "/stream")));
  auto head = conn.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->chunked);
  EXPECT_FALSE(head->HasHeader("Content-Length"));
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto chunk = conn.ReadChunk();
    ASSERT_TRUE(chunk) << "after " << got.size() << " chunks";
    got.push_back(*chunk);
    received.Open();
  }
  EXPECT_EQ(got, (std::vector<std::string>{"head-", "chunk-1", "chunk-2", "chunk-3"}));
  EXPECT_EQ(conn.ReadChunk(), std::nullopt);  // the terminating chunk
  // The connection stays usable.
  auto next = conn.Do("GET", "/ok");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "fine");
}

TEST_F(ServerTest, ClientLeavingMidStreamFailsWritesAndEndsTheContext) {
  struct Outcome {
    bool write_failed;
    bool ctx_done;
  };
  std::promise<Outcome> outcome;
  engine_.GET("/ticker", [&](net::RequestContext& c) {
    c.Writer().Flush();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    bool failed = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!c.Writer().Write("tick")) {
        failed = true;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    outcome.set_value({failed, c.Ctx().Done()});
  });
  Start();
  {
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send(BuildRequest("GET", "/ticker")));
    ASSERT_TRUE(conn.ReadHead());
    ASSERT_EQ(conn.ReadChunk(), "tick");
  }
  auto fut = outcome.get_future();
  ASSERT_EQ(fut.wait_for(15s), std::future_status::ready);
  auto o = fut.get();
  EXPECT_TRUE(o.write_failed);
  EXPECT_TRUE(o.ctx_done);
  ExpectHealthy();
}

TEST_F(ServerTest, ClientLeavingEndsTheContextEvenWhileTheHandlerIsSilent) {
  // A handler busy elsewhere (an upstream fetch, a job) writes nothing; the client's
  // departure must still end its context so that the work is abandoned.
  std::mutex mu;
  std::promise<bool>* ended = nullptr;  // the current round's outcome
  auto report = [&](bool v) {
    std::lock_guard lk(mu);
    ended->set_value(v);
  };
  Gate waiting;
  engine_.GET("/silent", [&](net::RequestContext& c) {
    waiting.Open();
    bool full = c.Ctx().Sleep(10s);
    report(!full && c.Ctx().Done());
  });
  engine_.GET("/silent-stream", [&](net::RequestContext& c) {
    c.Writer().Write("started");
    c.Writer().Flush();
    waiting.Open();
    bool full = c.Ctx().Sleep(10s);
    report(!full && c.Ctx().Done());
  });
  Start();
  int round = 0;
  for (std::string target : {"/silent", "/silent-stream"}) {
    SCOPED_TRACE(target);
    std::promise<bool> outcome;
    auto fut = outcome.get_future();
    {
      std::lock_guard lk(mu);
      ended = &outcome;
    }
    {
      HttpConn conn(server_->Port());
      ASSERT_TRUE(conn.Send(BuildRequest("GET", target)));
      ASSERT_TRUE(waiting.Wait(++round));
    }
    ASSERT_EQ(fut.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(fut.get());
  }
  // Pipelined requests are not mistaken for a departure.
  HttpConn conn(server_->Port());
  ASSERT_TRUE(conn.Send(BuildRequest("POST", "/echo", {}, "1") + BuildRequest("POST", "/echo", {}, "2")));
  auto a = conn.Read(), b = conn.Read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body + b->body, "12");
}

TEST_F(ServerTest, Http10ClientsNeverGetChunkedBodies) {
  engine_.GET("/stream", [](net::RequestContext& c) {
    c.Writer().Write("a");
    c.Writer().Flush();
    c.Writer().Write("b");
    c.Writer().Write("c");
  });
  Start();
  for (std::string connection : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(connection);
    HttpConn conn(server_->Port());
    ASSERT_TRUE(conn.Send("GET /stream HTTP/1.0\r\nHost: x\r\n" + connection + "\r\n"));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->HasHeader("Transfer-Encoding"));
    EXPECT_EQ(r->body, "abc");  // delimited by the end of the connection
  }
  // A complete answer still has its length.
  HttpConn conn(server_->Port());
  ASSERT_TRUE(conn.Send("GET /ok HTTP/1.0\r\nHost: x\r\n\r\n"));
  auto r = conn.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Content-Length"), "4");
  EXPECT_EQ(r->body, "fine");
  EXPECT_TRUE(conn.PeerClosed());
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
  EXPECT_EQ(rows.Total, kClients * kPerClient);
  service::APILogQuery one;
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
  ASSERT_TRUE(streaming.Wait(2));

  auto closed = std::async(std::launch::async, [&] { server_->Http().Close(); });
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "Close hangs";
  server_->Stop();  // joins the serving thread
  EXPECT_EQ(streams_ended, 2);

  for (auto& c : idle) EXPECT_TRUE(c->PeerClosed());
  EXPECT_TRUE(silent.PeerClosed());
  EXPECT_TRUE(waiter.PeerClosed());
  EXPECT_TRUE(ticker.PeerClosed());
  HttpConn late(server_->Port());
  EXPECT_FALSE(late.Connected() && late.Do("GET", "/ok").has_value());
}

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
  net::HttpServer clash(fmt::format("127.0.0.1:{}", taken.Port()), [](net::RequestContext&) {});
  auto err = clash.Listen();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", taken.Port()));
}

}  // namespace
