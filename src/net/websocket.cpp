#include "net/websocket.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "core/strings.hpp"

namespace skyvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const Error ErrWebSocketClosed = Error::New("websocket: close received");

// All protocol operations run on one private thread, which serialises them as the protocol
// layer requires; callers block on the outcome.
struct WebSocket::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  websocket::stream<tcp::socket> ws{io};
  std::thread runner;
  std::mutex write_mu;
  std::mutex opt_mu;
  std::chrono::milliseconds write_timeout{0};
  // Touched only on the I/O thread.
  asio::steady_timer read_timer{io};
  std::optional<Clock::time_point> read_deadline;
  bool read_pending = false;

  void BreakConnection() {
    beast::error_code ignored;
    ws.next_layer().cancel(ignored);
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  }

  // (Re)arms the read deadline for the pending read; a moved deadline takes effect at once.
  void ArmRead() {
    if (!read_pending || !read_deadline) {
      read_timer.cancel();
      return;
    }
    read_timer.expires_at(*read_deadline);
    read_timer.async_wait([this](beast::error_code ec) {
      if (!ec) BreakConnection();
    });
  }

  // Runs `fn` on the I/O thread and waits for its result.
  template <typename Fn>
  auto OnIO(Fn fn) {
    std::promise<decltype(fn())> p;
    auto fut = p.get_future();
    asio::post(io, [&] { p.set_value(fn()); });
    return fut.get();
  }

  template <typename Start>
  beast::error_code Run(std::chrono::milliseconds timeout, Start start) {
    std::promise<beast::error_code> done;
    auto fut = done.get_future();
    asio::post(io, [&] {
      auto timer = std::make_shared<asio::steady_timer>(io);
      if (timeout.count() > 0) {
        timer->expires_after(timeout);
        timer->async_wait([this](beast::error_code ec) {
          if (!ec) BreakConnection();
        });
      }
      start([&done, timer](beast::error_code ec) {
        timer->cancel();
        done.set_value(ec);
      });
    });
    return fut.get();
  }
};

namespace {

Error FromCode(const beast::error_code& ec, const websocket::stream<tcp::socket>& ws) {
  if (ec == websocket::error::closed) return ErrWebSocketClosed;
  if (ec == asio::error::operation_aborted) return Error::New("i/o timeout");
  return Errorf("websocket: {}", ec.message());
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->runner = std::thread([i = impl_.get()] { i->io.run(); });
}

WebSocket::~WebSocket() {
  impl_->work.reset();
  asio::post(impl_->io, [i = impl_.get()] {
    beast::error_code ec;
    i->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    i->ws.next_layer().close(ec);
  });
  impl_->runner.join();
}

Result<std::string> WebSocket::Read() {
  beast::flat_buffer buf;
  Impl* i = impl_.get();
  auto ec = i->Run(std::chrono::milliseconds(0), [&](auto complete) {
    i->read_pending = true;
    i->ArmRead();
    i->ws.async_read(buf, [i, complete](beast::error_code ec, std::size_t) {
      i->read_pending = false;
      i->ArmRead();
      complete(ec);
    });
  });
  if (ec) return Fail(FromCode(ec, impl_->ws));
  return beast::buffers_to_string(buf.data());
}

Result<void> WebSocket::WriteText(std::string_view text) {
  std::lock_guard lk(impl_->write_mu);
  std::chrono::milliseconds t;
  {
    std::lock_guard olk(impl_->opt_mu);
    t = impl_->write_timeout;
  }
  auto ec = impl_->Run(t, [&](auto complete) {
    impl_->ws.text(true);
    impl_->ws.async_write(asio::buffer(text.data(), text.size()),
                          [complete](beast::error_code ec, std::size_t) { complete(ec); });
  });
  if (ec) return Fail(FromCode(ec, impl_->ws));
  return {};
}

Result<void> WebSocket::Ping(std::string_view payload) {
  std::lock_guard lk(impl_->write_mu);
  std::chrono::milliseconds t;
  {
    std::lock_guard olk(impl_->opt_mu);
    t = impl_->write_timeout;
  }
  auto cut = payload.substr(0, std::min<std::size_t>(payload.size(), 125));
  websocket::ping_data data(cut.data(), cut.size());
  auto ec = impl_->Run(t, [&](auto complete) { impl_->ws.async_ping(data, complete); });
  if (ec) return Fail(FromCode(ec, impl_->ws));
  return {};
}

Result<void> WebSocket::Close(int code, std::string_view reason) {
  std::lock_guard lk(impl_->write_mu);
  auto cut = reason.substr(0, std::min<std::size_t>(reason.size(), 123));
  websocket::close_reason cr(static_cast<websocket::close_code>(code), beast::string_view(cut.data(), cut.size()));
  std::chrono::milliseconds t;
  {
    std::lock_guard olk(impl_->opt_mu);
    t = impl_->write_timeout.count() > 0 ? impl_->write_timeout : std::chrono::milliseconds(5000);
  }
  auto ec = impl_->Run(t, [&](auto complete) { impl_->ws.async_close(cr, complete); });
  if (ec && ec != websocket::error::closed) return Fail(FromCode(ec, impl_->ws));
  return {};
}

void WebSocket::SetReadDeadline(std::optional<Clock::time_point> deadline) {
  asio::post(impl_->io, [i = impl_.get(), deadline] {
    i->read_deadline = deadline;
    i->ArmRead();
  });
}

void WebSocket::SetWriteTimeout(std::chrono::milliseconds t) {
  std::lock_guard lk(impl_->opt_mu);
  impl_->write_timeout = t;
}

void WebSocket::OnPong(std::function<void()> fn) {
  asio::post(impl_->io, [i = impl_.get(), fn = std::move(fn)] {
    i->ws.control_callback([fn](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) fn();
    });
  });
}

int WebSocket::CloseCode() const {
  return impl_->OnIO([i = impl_.get()] { return static_cast<int>(i->ws.reason().code); });
}

std::string WebSocket::CloseReason() const {
  return impl_->OnIO([i = impl_.get()] {
    const auto& r = i->ws.reason().reason;
    return std::string(r.data(), r.size());
  });
}

Result<std::unique_ptr<WebSocket>> RequestContext::UpgradeWebSocket(
    const std::function<bool(std::string_view)>& origin_ok) {
  auto refuse = [&](int status, std::string msg) -> Result<std::unique_ptr<WebSocket>> {
    String(status, msg);
    Abort();
    return Fail(Error::New(std::move(msg)));
  };
  if (!EqualFoldASCII(Header("Upgrade"), "websocket")) {
    return refuse(400, "websocket: the client is not using the websocket protocol");
  }
  if (origin_ok && !origin_ok(Header("Origin"))) {
    return refuse(403, "websocket: request origin not allowed");
  }
  std::string leftover;
  int fd = handover_ ? handover_->ReleaseSocket(leftover) : -1;
  if (fd < 0) return refuse(500, "websocket: connection cannot be upgraded");

  auto impl = std::make_unique<WebSocket::Impl>();
  beast::error_code ec;
  impl->ws.next_layer().assign(tcp::v6(), fd, ec);
  http::request<http::string_body> hreq;
  hreq.method_string(req_.method);
  hreq.target(req_.target);
  hreq.version(11);
  for (const auto& [k, v] : req_.headers.All()) hreq.insert(k, v);
  impl->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "skyvane"); }));
  // The request was already read by the HTTP side; the handshake answer goes out here.
  impl->ws.accept(hreq, ec);
  if (ec) {
    Abort();  // the socket, and with it the descriptor, closes with `impl`
    return Fail(Errorf("websocket: {}", ec.message()));
  }
  Abort();
  return std::make_unique<WebSocket>(std::move(impl));
}

}  // namespace skyvane::net
