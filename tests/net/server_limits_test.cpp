// The server against hostile or careless clients: oversized header fields, slow and silent
// connections, one address opening many connections, unauthenticated uploads. Only the
// wire is observed, so these hold whatever the server's inner model.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A client socket from a chosen loopback source address (all of 127.0.0.0/8 is local), for
// clients that must look like another machine to the server.
class RawConn {
 public:
  RawConn(const char* source, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
      Close();
    }
  }
  ~RawConn() { Close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = fd_ < 0 ? -1 : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Whether the server ended the connection (end of stream or reset) within `wait`; what
  // it sent before is collected in Received().
  bool ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    for (;;) {
      if (fd_ < 0) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return false;
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      received_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  const std::string& Received() const { return received_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string received_;
};

// How many of `conns` the server has not closed by `deadline` (polling all of them at once;
// at least one look even when the deadline has passed).
std::size_t StillOpenAt(std::vector<std::unique_ptr<RawConn>>& conns, Clock::time_point deadline) {
  std::vector<bool> closed(conns.size(), false);
  std::size_t open = conns.size();
  while (open > 0) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      if (closed[i]) continue;
      fds.push_back(pollfd{conns[i]->Fd(), POLLIN, 0});
      idx.push_back(i);
    }
    auto left = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
    int r = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      char tmp[512];
      ssize_t n = ::recv(fds[k].fd, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed[idx[k]] = true;
        --open;
      }
    }
  }
  return open;
}

class ServerLimitsTest : public BareServerTest {};

TEST_F(ServerLimitsTest, OversizedHeaderFieldsGet431AndTheServerCarriesOn) {
  struct Case {
    std::string name, raw;
  } cases[] = {
      {"64 KiB value", "GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 << 10, 'v') + "\r\n\r\n"},
      {"1000 KiB value inside the head limit",
       "GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1000 << 10, 'v') + "\r\n\r\n"},
      {"1 MiB value", "GET /ok HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'v') + "\r\n\r\n"},
      {"64 KiB name", "GET /ok HTTP/1.1\r\nHost: x\r\nX-" + std::string(64 << 10, 'n') + ": v\r\n\r\n"},
  };
  // The field limit is lowered to what the parser can hold whatever is asked for.
  for (std::size_t field_limit : {std::size_t{32} << 10, std::size_t{4} << 20}) {
    SCOPED_TRACE(field_limit);
    Start(net::ServerLimits{.max_header_field_bytes = field_limit});
    HttpConn bystander(server_->Port());  // a kept-alive connection opened before
    ASSERT_TRUE(bystander.Do("GET", "/ok"));
    for (const auto& tc : cases) {
      SCOPED_TRACE(tc.name);
      HttpConn conn(server_->Port());
      ASSERT_TRUE(conn.Send(tc.raw));
      auto r = conn.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 431);
      EXPECT_EQ(r->Header("Connection"), "close");
      EXPECT_TRUE(conn.PeerClosed());
    }
    // A large but allowed field still passes.
    auto fine = Do("GET", "/ok", {{"X-Cookie", std::string(30 << 10, 'c')}});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    auto again = bystander.Do("GET", "/ok");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "fine");
  }
}

TEST_F(ServerLimitsTest, SlowHeadsDoNotStopOtherClientsAndAreClosedAtTheHeaderTimeout) {
  constexpr int kSlow = 2000;
  constexpr int kTrickling = 20;
  const auto header_timeout = 3s;
  Start(net::ServerLimits{.max_connections_per_ip = 4096, .header_timeout = header_timeout});
  auto opened = Clock::now();
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConn>("127.0.0.2", server_->Port()));
    ASSERT_TRUE(slow.back()->Connected()) << "connection " << i;
    // Half of them start a head and never finish it; the others send nothing.
    if (i % 2 == 0) ASSERT_TRUE(slow.back()->Send("GET /ok HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  }
  // Some keep sending a byte of the same unending field now and then.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int i = 0; i < kTrickling; ++i) slow[2 * i]->Send("a");
      std::this_thread::sleep_for(200ms);
    }
  });

  auto asked = Clock::now();
  auto r = Do("GET", "/ok");
  auto took = Clock::now() - asked;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "fine");
  EXPECT_LT(took, 1s) << "a liveness bound, not a speed target";
  // They were all still waiting while that request was answered.
  if (Clock::now() - opened < header_timeout - 500ms) EXPECT_EQ(StillOpenAt(slow, Clock::now()), std::size_t{kSlow});

  // The whole head must arrive within the time-out, however often bytes come.
  EXPECT_EQ(StillOpenAt(slow, opened + header_timeout + 5s), 0u);
  stop = true;
  trickle.join();
  ExpectHealthy();
}

TEST_F(ServerLimitsTest, IdleKeepAliveTimeoutButNoneOnStreamedBodies) {
  engine_.GET("/slow-stream", [](net::RequestContext& c) {
    c.Writer().Flush();
    for (int i = 0; i < 25 && c.Writer().Write("tick"); ++i) c.Ctx().Sleep(100ms);
  });
  Start(net::ServerLimits{.header_timeout = 500ms, .idle_timeout = 2s});

  // A stream longer than both time-outs arrives whole, and the connection is usable after it.
  HttpConn streamed(server_->Port());
  auto s = streamed.Do("GET", "/slow-stream");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body.size(), 25 * 4u);
  auto after = streamed.Do("GET", "/ok");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "fine");

  // Between requests a kept-alive connection gets the idle time-out, not the head's.
  RawConn idle("127.0.0.1", server_->Port());
  ASSERT_TRUE(idle.Send(BuildRequest("GET", "/ok")));
  EXPECT_FALSE(idle.ClosedWithin(1s));
  EXPECT_NE(idle.Received().find("fine"), std::string::npos);
  EXPECT_TRUE(idle.ClosedWithin(4s));

  // A new connection must send its head within the head's time-out.
  RawConn silent("127.0.0.1", server_->Port());
  EXPECT_TRUE(silent.ClosedWithin(3s));
  EXPECT_EQ(silent.Received(), "");
}

TEST_F(ServerLimitsTest, HeadsArrivingInPiecesAreReadWhole) {
  Start();
  const std::string head = "GET /ok HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\r\n";
  struct Case {
    std::string name;
    std::size_t split;
  } cases[] = {
      {"inside the request line", 6},
      {"after the request line", head.find("\r\n") + 2},
      {"inside a field", head.find("X-A") + 2},
      {"before the last line end", head.size() - 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (auto pause : {0ms, 60ms}) {
      HttpConn conn(server_->Port());
      // The first request of a connection, then one on the kept-alive connection.
      for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(conn.Send(head.substr(0, tc.split)));
        std::this_thread::sleep_for(pause);
        ASSERT_TRUE(conn.Send(head.substr(tc.split)));
        auto r = conn.Read();
        ASSERT_TRUE(r) << "round " << round << ", pause " << pause.count();
        EXPECT_EQ(r->body, "fine");
      }
    }
  }
}

TEST_F(ServerLimitsTest, ConnectionsPerClientAddressAreCapped) {
  Start(net::ServerLimits{.max_connections_per_ip = 4});
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConn>("127.0.0.2", server_->Port()));
    ASSERT_TRUE(held.back()->Send(BuildRequest("GET", "/ok")));
    EXPECT_FALSE(held.back()->ClosedWithin(200ms));
    EXPECT_NE(held.back()->Received().find("fine"), std::string::npos) << i;
  }
  // One more from that address is closed at once, unanswered.
  RawConn over("127.0.0.2", server_->Port());
  over.Send(BuildRequest("GET", "/ok"));
  EXPECT_TRUE(over.ClosedWithin(3s));
  EXPECT_EQ(over.Received(), "");
  // Another address is not affected.
  ExpectHealthy();
  // A freed place can be taken again.
  held.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    RawConn again("127.0.0.2", server_->Port());
    again.Send(BuildRequest("GET", "/ok", {{"Connection", "close"}}));
    again.ClosedWithin(3s);
    served = again.Received().find("fine") != std::string::npos;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
}

class TokenUploadTest : public AppServerTest {};

TEST_F(TokenUploadTest, UnauthenticatedBodyIsRefusedBeforeItIsSent) {
  StartApp("s3cret");
  struct Case {
    std::string name;
    testsupport::Headers headers;
  } cases[] = {
      {"plain upload", {}},
      {"waiting for 100 Continue", {{"Expect", "100-continue"}}},
      {"wrong token", {{"Authorization", "Bearer nope"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::Headers h = tc.headers;
    h.emplace_back("Content-Type", "application/json");
    h.emplace_back("Content-Length", "30000000");
    // Only the head goes out: the answer must come without the 30 MB body.
    HttpConn conn(server_->Port());
    std::string head = BuildRequest("POST", "/api/v1/convert/flv2mp4", h);
    ASSERT_TRUE(conn.Send(head + "{\"file\":"));
    auto r = conn.ReadHead();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);  // no 100 Continue first either
    EXPECT_EQ(r->Header("Connection"), "close");
    EXPECT_TRUE(conn.PeerClosed());
  }
  // With the token the same client is asked for its body and gets past the check.
  HttpConn conn(server_->Port());
  ASSERT_TRUE(conn.Send(BuildRequest("POST", "/api/v1/convert/flv2mp4",
                                     {{"Authorization", "bearer s3cret"},
                                      {"Expect", "100-continue"},
                                      {"Content-Type", "application/json"},
                                      {"Content-Length", "2"}})));
  auto interim = conn.ReadHead();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.Send("{}"));
  auto fin = conn.Read();
  ASSERT_TRUE(fin);
  EXPECT_NE(fin->status, 401);
  EXPECT_NE(fin->status, 100);
}

}  // namespace
