// WebSocket upgrade through the HTTP server, driven by a Beast client.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "net/websocket.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::testsupport;
using namespace std::chrono_literals;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Breaks a blocking client socket if the test has not finished in time.
class Watchdog {
 public:
  explicit Watchdog(int fd) : thread_([this, fd] {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 20s, [&] { return done_; })) ::shutdown(fd, SHUT_RDWR);
  }) {}
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::unique_ptr<Watchdog> watchdog;

  // Connects and performs the handshake; answers the server's handshake response.
  beast::error_code Open(std::uint16_t port, std::string origin, websocket::response_type& res) {
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return ec;
    watchdog = std::make_unique<Watchdog>(ws.next_layer().native_handle());
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    ws.handshake(res, "127.0.0.1", "/ws", ec);
    return ec;
  }
  std::string Read(beast::error_code& ec) {
    beast::flat_buffer buf;
    ws.read(buf, ec);
    return beast::buffers_to_string(buf.data());
  }
};

class WebSocketTest : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    engine_.GET("/ws", [this](net::RequestContext& c) {
      auto ws = c.UpgradeWebSocket([](std::string_view origin) { return origin.empty() || origin == "http://good.test"; });
      if (!ws) return;
      (*ws)->OnPong([this] { ++server_pongs_; });
      for (;;) {
        auto msg = (*ws)->Read();
        if (!msg) {
          std::lock_guard lk(mu_);
          server_end_ = {Is(msg.error(), net::ErrWebSocketClosed), (*ws)->CloseCode(), (*ws)->CloseReason()};
          break;
        }
        if (*msg == "close please") {
          (void)(*ws)->Close(4000, "bye now");
          break;
        }
        if (*msg == "ping me") {
          (void)(*ws)->Ping("srv");
          continue;
        }
        if (*msg == "pongs?") {
          (void)(*ws)->WriteText("pongs:" + std::to_string(server_pongs_.load()));
          continue;
        }
        (void)(*ws)->WriteText("echo:" + *msg);
      }
      handler_done_.Open();
    });
    Start();
  }

  bool WaitHandlerDone() { return handler_done_.Wait(); }

  struct End {
    bool closed = false;
    int code = 0;
    std::string reason;
  };

  std::atomic<int> server_pongs_{0};
  Gate handler_done_;
  std::mutex mu_;
  End server_end_;  // how the handler's read loop ended
};

TEST_F(WebSocketTest, TextBothWaysPingPongAndClientClose) {
  Client cl;
  websocket::response_type res;
  ASSERT_FALSE(cl.Open(server_->Port(), "http://good.test", res)) << res;
  EXPECT_EQ(res.result_int(), 101);

  // Client ping: the server answers while its read is pending.
  std::vector<std::string> client_pongs;
  cl.ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) client_pongs.emplace_back(payload);
  });
  cl.ws.ping("cli");
  for (std::string text : {std::string("hello"), std::string("你好，世界"), std::string(70000, 'x')}) {
    cl.ws.text(true);
    cl.ws.write(asio::buffer(text));
    beast::error_code ec;
    EXPECT_EQ(cl.Read(ec), "echo:" + text);
    ASSERT_FALSE(ec) << ec.message();
  }
  EXPECT_EQ(client_pongs, std::vector<std::string>{"cli"});

  // Server ping: the client's read answers it, the server sees the pong.
  cl.ws.write(asio::buffer(std::string("ping me")));
  beast::error_code ec;
  for (int i = 0; i < 50 && server_pongs_ == 0; ++i) {
    cl.ws.write(asio::buffer(std::string("pongs?")));
    std::string answer = cl.Read(ec);
    ASSERT_FALSE(ec) << ec.message();
    if (answer == "pongs:1") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_pongs_, 1);

  cl.ws.close(websocket::close_reason(websocket::close_code::normal, "done"));
  ASSERT_TRUE(WaitHandlerDone());
  std::lock_guard lk(mu_);
  EXPECT_TRUE(server_end_.closed);
  EXPECT_EQ(server_end_.code, 1000);
  EXPECT_EQ(server_end_.reason, "done");
}

TEST_F(WebSocketTest, ServerCloseCodeAndReasonReachTheClient) {
  Client cl;
  websocket::response_type res;
  ASSERT_FALSE(cl.Open(server_->Port(), "", res));
  cl.ws.write(asio::buffer(std::string("close please")));
  beast::error_code ec;
  cl.Read(ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(cl.ws.reason().code, 4000);
  EXPECT_EQ(std::string(cl.ws.reason().reason.c_str()), "bye now");
  EXPECT_TRUE(WaitHandlerDone());
}

TEST_F(WebSocketTest, RefusedUpgradesAreOrdinaryAnswers) {
  {
    Client cl;
    websocket::response_type res;
    auto ec = cl.Open(server_->Port(), "http://evil.test", res);
    EXPECT_TRUE(ec);
    EXPECT_EQ(res.result_int(), 403);
  }
  auto plain = Fetch(server_->Port(), "GET", "/ws");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  // The server still upgrades good clients afterwards.
  Client ok;
  websocket::response_type res;
  ASSERT_FALSE(ok.Open(server_->Port(), "http://good.test", res));
  ok.ws.write(asio::buffer(std::string("still")));
  beast::error_code ec;
  EXPECT_EQ(ok.Read(ec), "echo:still");
  ok.ws.close(websocket::close_code::normal);
}

TEST_F(WebSocketTest, ServerCloseBreaksAnOpenWebSocket) {
  Client cl;
  websocket::response_type res;
  ASSERT_FALSE(cl.Open(server_->Port(), "http://good.test", res));
  cl.ws.write(asio::buffer(std::string("hi")));
  beast::error_code ec;
  EXPECT_EQ(cl.Read(ec), "echo:hi");
  server_->Stop();
  EXPECT_TRUE(WaitHandlerDone());
  cl.Read(ec);
  EXPECT_TRUE(ec);
}

TEST_F(WebSocketTest, HandedOverConnectionDoesNotHideTheNextOne) {
  // The upgraded socket closes while its handler still runs; the descriptor number is then
  // reused by the next connection, which Close must still be able to break.
  Gate ws_gone, release;
  engine_.GET("/ws-short", [&](net::RequestContext& c) {
    { auto ws = c.UpgradeWebSocket(nullptr); }
    ws_gone.Open();
    release.Wait();
  });
  server_->Stop();
  Start();  // again, now with the route above

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->Port()));
  Watchdog dog(ws.next_layer().native_handle());
  // Sockets made now, connected later, so that the server's accepts can pick up the number
  // the upgraded socket frees.
  std::vector<std::unique_ptr<HttpConn>> next;
  for (int i = 0; i < 20; ++i) next.push_back(std::make_unique<HttpConn>(server_->Port(), /*connect_now=*/false));
  ws.handshake("127.0.0.1", "/ws-short");
  ASSERT_TRUE(ws_gone.Wait());
  for (auto& c : next) {
    ASSERT_TRUE(c->Connect());
    ASSERT_TRUE(c->Do("GET", "/ws"));  // answered 400: an idle keep-alive connection now
  }
  release.Open();
  std::this_thread::sleep_for(200ms);  // let the upgraded request's thread finish

  auto closed = std::async(std::launch::async, [&] { server_->Http().Close(); });
  bool prompt = closed.wait_for(10s) == std::future_status::ready;
  if (!prompt) {
    for (auto& c : next) c->Close();  // unblock the server so the test can end
  }
  EXPECT_TRUE(prompt) << "Close waited for a connection it no longer tracked";
}

// A read deadline that every pong pushes forward: a client that answers pings stays
// connected however long it is silent; one that does not is cut off at the deadline.
class WebSocketDeadline : public BareServerTest {
 protected:
  void SetUp() override {
    BareServerTest::SetUp();
    engine_.GET("/ws", [this](net::RequestContext& c) {
      auto ws = c.UpgradeWebSocket(nullptr);
      if (!ws) return;
      net::WebSocket* w = ws->get();
      auto extend = [w] { w->SetReadDeadline(Clock::now() + 300ms); };
      extend();
      w->OnPong(extend);
      std::atomic<bool> reading{true};
      std::thread pinger([&] {
        auto start = Clock::now();
        bool sent_go = false;
        while (reading) {
          (void)w->Ping();
          if (!sent_go && Clock::now() - start > 1s) sent_go = w->WriteText("go").has_value();
          std::this_thread::sleep_for(100ms);
        }
      });
      auto start = Clock::now();
      auto msg = w->Read();
      reading = false;
      pinger.join();
      std::lock_guard lk(mu_);
      result_ = msg ? *msg : "error: " + msg.error().Text();
      waited_ = Clock::now() - start;
      done_.Open();
    });
    Start();
  }

  Gate done_;
  std::mutex mu_;
  std::string result_;
  Clock::duration waited_{};
};

TEST_F(WebSocketDeadline, PongsExtendTheReadDeadline) {
  Client cl;
  websocket::response_type res;
  ASSERT_FALSE(cl.Open(server_->Port(), "", res));
  beast::error_code ec;
  EXPECT_EQ(cl.Read(ec), "go");  // reading answers the server's pings meanwhile
  ASSERT_FALSE(ec);
  cl.ws.text(true);
  cl.ws.write(asio::buffer(std::string("hi")));
  ASSERT_TRUE(done_.Wait());
  std::lock_guard lk(mu_);
  EXPECT_EQ(result_, "hi");
  EXPECT_GT(waited_, 1s);  // well past the first deadline: the pongs moved it
}

TEST_F(WebSocketDeadline, SilentClientWithoutPongsIsCutOff) {
  Client cl;
  websocket::response_type res;
  ASSERT_FALSE(cl.Open(server_->Port(), "", res));  // never reads: pings go unanswered
  ASSERT_TRUE(done_.Wait());
  std::lock_guard lk(mu_);
  EXPECT_EQ(result_, "error: i/o timeout");
}

}  // namespace
