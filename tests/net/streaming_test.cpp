// Streamed answers: chunks that leave while the handler runs, clients that go away, HTTP/1.0
// clients, and bodies that disagree with their announced length.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace {

class StreamTest : public BareServerTest {};

TEST_F(StreamTest, FlushedChunksArriveInOrderWhileTheHandlerRuns) {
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

TEST_F(StreamTest, ClientLeavingMidStreamFailsWritesAndEndsTheContext) {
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

TEST_F(StreamTest, ClientLeavingEndsTheContextEvenWhileTheHandlerIsSilent) {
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

TEST_F(StreamTest, Http10ClientsNeverGetChunkedBodies) {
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

TEST_F(StreamTest, DeclaredLengthsNeverOutliveTheBodyTheyDescribe) {
  // A handler's own Content-Length that its body does not match must not leave the client
  // waiting for bytes that never come, nor let them run into the next answer.
  engine_.GET("/short", [](net::RequestContext& c) {
    c.SetHeader("Content-Length", "10");
    c.Writer().Write("short");
  });
  engine_.GET("/short-streamed", [](net::RequestContext& c) {
    c.SetHeader("Content-Length", "10");
    c.Writer().Flush();
    c.Writer().Write("short");
  });
  engine_.GET("/long-streamed", [](net::RequestContext& c) {
    c.SetHeader("Content-Length", "2");
    c.Writer().Flush();
    c.Writer().Write("longer than said");
  });
  Start();
  HttpConn conn(server_->Port());
  auto buffered = conn.Do("GET", "/short");
  ASSERT_TRUE(buffered);
  EXPECT_EQ(buffered->Header("Content-Length"), "5");
  EXPECT_EQ(buffered->body, "short");
  auto next = conn.Do("GET", "/ok");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "fine");

  for (auto target : {"/short-streamed", "/long-streamed"}) {
    SCOPED_TRACE(target);
    HttpConn s(server_->Port());
    ASSERT_TRUE(s.Send(BuildRequest("GET", target)));
    ASSERT_TRUE(s.ReadHead());
    // The connection ends after the mismatched body instead of carrying on.
    EXPECT_TRUE(s.PeerClosed());
  }
}

}  // namespace
