#include "danmaku/douyin/ws_conn.hpp"

#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/err.h>

namespace skyvane::danmaku::douyin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

const Error ErrConnClosed = Error::New("websocket: 连接已关闭");

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

beast::tcp_stream& lowest(PlainWs& ws) { return ws.next_layer(); }
beast::tcp_stream& lowest(TlsWs& ws) { return ws.next_layer().next_layer(); }

}  // namespace

struct WsConn::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  ssl::context tls{ssl::context::tls_client};
  std::variant<std::monostate, PlainWs, TlsWs> ws;
  std::thread runner;
  std::mutex write_mu;
  bool closing = false;  // I/O thread only
  asio::steady_timer close_timer{io};

  Impl() {
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);
    runner = std::thread([this] { io.run(); });
  }
  ~Impl() {
    asio::post(io, [this] { BreakConnection(); });
    work.reset();
    io.stop();
    if (runner.joinable()) runner.join();
  }

  template <typename Fn>
  decltype(auto) visit(Fn&& fn) {
    return std::visit(
        [&](auto& s) -> decltype(auto) {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) {
            return fn(std::get<PlainWs>(ws));  // never reached: Dial fills it first
          } else {
            return fn(s);
          }
        },
        ws);
  }

  void BreakConnection() {
    if (std::holds_alternative<std::monostate>(ws)) return;
    visit([](auto& s) {
      beast::error_code ignored;
      lowest(s).socket().shutdown(tcp::socket::shutdown_both, ignored);
      lowest(s).socket().close(ignored);
    });
  }

  // Runs `fn` (which starts one async operation and reports through the promise) on the I/O
  // thread and waits for its outcome.
  template <typename T, typename Start>
  T Wait(Start start) {
    std::promise<T> p;
    auto fut = p.get_future();
    asio::post(io, [&] { start(p); });
    return fut.get();
  }

  template <typename Ws>
  asio::awaitable<beast::error_code> Handshake(Ws& s, std::string host, std::string port, std::string target,
                                               HeaderList headers, bool tls_mode) {
    tcp::resolver resolver(io);
    auto [rec, results] = co_await resolver.async_resolve(host, port, kAwait);
    if (rec) co_return rec;
    auto [cec, ep] = co_await lowest(s).async_connect(results, kAwait);
    if (cec) co_return cec;
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      if (!SSL_set_tlsext_host_name(s.next_layer().native_handle(), host.c_str())) {
        co_return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      }
      s.next_layer().set_verify_callback(ssl::host_name_verification(host));
      auto [hec] = co_await s.next_layer().async_handshake(ssl::stream_base::client, kAwait);
      if (hec) co_return hec;
    }
    s.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    auto [wec] = co_await s.async_handshake(host, target, kAwait);
    if (wec) co_return wec;
    // The handshake's time limit is over; from here the protocol layer's own keeps watch.
    lowest(s).expires_never();
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::client);
    s.set_option(t);
    s.binary(true);
    s.read_message_max(16u << 20);
    co_return beast::error_code{};
  }
};

Result<std::unique_ptr<WsConn>> WsConn::Dial(const Context& ctx, const std::string& url, const HeaderList& headers,
                                             std::chrono::milliseconds timeout) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Fail(Errorf("websocket: 地址非法: {}", parsed.error().message()));
  std::string scheme(parsed->scheme());
  bool tls_mode = scheme == "wss";
  if (!tls_mode && scheme != "ws") return Fail(Errorf("websocket: 不支持的协议 {}", scheme));
  std::string host(parsed->host());
  std::string port = parsed->has_port() ? std::string(parsed->port()) : (tls_mode ? "443" : "80");
  std::string target(parsed->encoded_target());
  if (target.empty()) target = "/";

  auto impl = std::make_shared<Impl>();
  Impl* raw = impl.get();
  auto reg = ctx.OnDone([raw] { asio::post(raw->io, [raw] { raw->BreakConnection(); }); });
  auto ec = impl->Wait<beast::error_code>([&](std::promise<beast::error_code>& p) {
    auto finish = [&p](std::exception_ptr e, beast::error_code ec) {
      p.set_value(e ? beast::error_code(asio::error::fault) : ec);
    };
    if (tls_mode) {
      auto& s = impl->ws.emplace<TlsWs>(impl->io, impl->tls);
      lowest(s).expires_after(timeout);
      asio::co_spawn(impl->io, impl->Handshake(s, host, port, target, headers, true), finish);
    } else {
      auto& s = impl->ws.emplace<PlainWs>(impl->io);
      lowest(s).expires_after(timeout);
      asio::co_spawn(impl->io, impl->Handshake(s, host, port, target, headers, false), finish);
    }
  });
  // (The context is checked after the fact: a cancelled dial is reported as such.)
  if (auto err = ctx.Err()) return Fail(*err);
  if (ec) return Fail(Errorf("websocket: 连接 {} 失败: {}", host, ec.message()));
  return std::unique_ptr<WsConn>(new WsConn(std::move(impl)));
}

WsConn::~WsConn() = default;

Result<std::string> WsConn::Read() {
  auto buf = std::make_shared<beast::flat_buffer>();
  auto ec = impl_->Wait<beast::error_code>([&](std::promise<beast::error_code>& p) {
    impl_->visit([&](auto& s) {
      s.async_read(*buf, [&p](beast::error_code ec, std::size_t) { p.set_value(ec); });
    });
  });
  if (ec == websocket::error::closed) return Fail(ErrConnClosed);
  if (ec) {
    return Fail(Error::Wrap(fmt::format("websocket: 读取失败: {}", ec.message()), ErrConnClosed));
  }
  return beast::buffers_to_string(buf->data());
}

Result<void> WsConn::WriteBinary(std::string_view data) {
  std::lock_guard lock(impl_->write_mu);
  auto ec = impl_->Wait<beast::error_code>([&](std::promise<beast::error_code>& p) {
    impl_->visit([&](auto& s) {
      s.async_write(asio::buffer(data.data(), data.size()),
                    [&p](beast::error_code ec, std::size_t) { p.set_value(ec); });
    });
  });
  if (ec) return Fail(Errorf("websocket: 写入失败: {}", ec.message()));
  return {};
}

void WsConn::Close() {
  // Raw pointers: the handlers must never hold the last reference (the I/O thread would
  // then have to join itself); ~Impl stops the I/O thread before anything is freed.
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    if (impl->closing) return;
    impl->closing = true;
    impl->close_timer.expires_after(std::chrono::seconds(2));
    impl->close_timer.async_wait([impl](beast::error_code ec) {
      if (!ec) impl->BreakConnection();
    });
    impl->visit([&](auto& s) {
      s.async_close(websocket::close_code::normal, [impl](beast::error_code) {
        impl->close_timer.cancel();
        impl->BreakConnection();
      });
    });
  });
}

}  // namespace skyvane::danmaku::douyin
