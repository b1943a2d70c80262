#include "support/ws_client.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace skyvane::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::chrono::seconds limit;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog;

  void Arm() {
    watchdog = std::thread([this, fd = ws.next_layer().native_handle()] {
      std::unique_lock lk(mu);
      if (!cv.wait_for(lk, limit, [&] { return done; })) ::shutdown(fd, SHUT_RDWR);
    });
  }
};

WsClient::WsClient(std::chrono::seconds limit) : impl_(std::make_unique<Impl>()) { impl_->limit = limit; }

WsClient::~WsClient() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->done = true;
  }
  impl_->cv.notify_all();
  if (impl_->watchdog.joinable()) impl_->watchdog.join();
}

WsClient::Handshake WsClient::Open(std::uint16_t port, std::string_view target,
                                   const std::vector<std::pair<std::string, std::string>>& headers) {
  Handshake h;
  beast::error_code ec;
  impl_->ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) {
    h.error = ec.message();
    return h;
  }
  impl_->Arm();
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  websocket::response_type res;
  impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), std::string(target), ec);
  h.status = res.result_int();
  h.body = res.body();
  h.ok = !ec;
  if (ec) h.error = ec.message();
  return h;
}

std::optional<std::string> WsClient::Read() {
  beast::flat_buffer buf;
  beast::error_code ec;
  impl_->ws.read(buf, ec);
  if (!ec) return beast::buffers_to_string(buf.data());
  end_ = End{};
  if (ec == websocket::error::closed) {
    end_.closed = true;
    end_.code = impl_->ws.reason().code;
    end_.reason = std::string(impl_->ws.reason().reason.c_str());
  } else {
    end_.error = ec.message();
  }
  return std::nullopt;
}

bool WsClient::Write(std::string_view text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text.data(), text.size()), ec);
  return !ec;
}

void WsClient::Close() {
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

}  // namespace skyvane::testsupport
