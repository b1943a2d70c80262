#include "net/http_server.hpp"

#include <sys/socket.h>

#include <chrono>
#include <exception>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "net/server_conn.hpp"
#include "net/server_state.hpp"

namespace skyvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

const Error ErrServerClosed = Error::New("http: Server closed");

namespace {

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

void ServerState::Accept() {
  acceptor.async_accept([this](const beast::error_code& ec, tcp::socket sock) {
    if (Closed()) return;
    if (ec) {
      // Out of descriptors or a connection reset before accept: back off briefly and go on.
      accept_retry.expires_after(std::chrono::milliseconds(5));
      accept_retry.async_wait([this](const beast::error_code& e) {
        if (!e && !Closed()) Accept();
      });
      return;
    }
    Accept();  // the next one is accepted whatever becomes of this one
    try {
      Admit(std::move(sock));
    } catch (const std::exception& e) {
      log::Printf("http: accept: {}", e.what());
    }
  });
}

void ServerState::Admit(tcp::socket sock) {
  beast::error_code ec;
  auto peer = sock.remote_endpoint(ec);
  if (ec) return;
  std::string ip = peer.address().to_string();
  {
    std::lock_guard lk(mu);
    // Closed while accepting, or over a cap: the socket closes on return, at once.
    if (closed || active >= limits.max_connections) return;
    if (auto it = per_ip.find(ip); it != per_ip.end() && it->second >= limits.max_connections_per_ip) return;
    ++per_ip[ip];
    ++active;
    conns.insert(sock.native_handle());
  }
  auto slot = std::make_unique<ConnSlot>(*this, std::move(ip));
  sock.set_option(tcp::no_delay(true), ec);
  std::make_shared<ServerConn>(std::move(slot), std::move(sock))->Start();
}

void ServerState::Release(const std::string& ip) {
  std::lock_guard lk(mu);
  if (auto it = per_ip.find(ip); it != per_ip.end() && --it->second == 0) per_ip.erase(it);
  --active;
  // Notified under the lock: once Close sees zero it may destroy the server.
  idle_cv.notify_all();
}

HttpServer::HttpServer(std::string addr, Handler handler, ServerLimits limits)
    : addr_(std::move(addr)), state_(std::make_unique<ServerState>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { Close(); }

Result<void> HttpServer::Listen() {
  auto fail = [&](std::string_view op, const beast::error_code& ec) {
    return Fail(Errorf("listen tcp {}: {}: {}", addr_, op, LowerFirst(ec.message())));
  };
  auto colon = addr_.rfind(':');
  if (colon == std::string::npos) return Fail(Errorf("listen tcp {}: missing port in address", addr_));
  std::string host = addr_.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = ParseInt64(addr_.substr(colon + 1));
  if (!port || *port < 0 || *port > 65535) return Fail(Errorf("listen tcp {}: invalid port", addr_));

  beast::error_code ec;
  asio::ip::address ip = host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                      : asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return fail("lookup", ec);
  tcp::endpoint ep(ip, static_cast<std::uint16_t>(*port));
  auto& acc = state_->acceptor;
  acc.open(ep.protocol(), ec);
  if (ec) return fail("socket", ec);
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) {
    acc.close();
    return fail("bind", ec);
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close();
    return fail("listen", ec);
  }
  port_ = acc.local_endpoint().port();
  return {};
}

Result<void> HttpServer::Serve() {
  auto& s = *state_;
  {
    std::lock_guard lk(s.mu);
    if (s.closed || s.serving) return Fail(ErrServerClosed);
    s.serving = true;
  }
  // Only this thread touches the acceptor while serving; it closes it on the way out.
  struct ServingGuard {
    ServerState& s;
    ~ServingGuard() {
      beast::error_code ec;
      s.acceptor.close(ec);
      std::lock_guard lk(s.mu);
      s.serving = false;
      s.idle_cv.notify_all();
    }
  } guard{s};
  auto work = asio::make_work_guard(s.io);  // runs until Close stops it
  s.Accept();
  for (;;) {
    try {
      s.io.run();
      break;
    } catch (const std::exception& e) {
      // Connection steps catch their own; anything else must not stop every connection.
      log::Printf("http: I/O thread: {}", e.what());
    } catch (...) {
      log::Print("http: I/O thread: unknown exception");
    }
  }
  return Fail(ErrServerClosed);
}

Result<void> HttpServer::ListenAndServe() {
  if (auto r = Listen(); !r) return r;
  return Serve();
}

bool HttpServer::Close(std::optional<std::chrono::milliseconds> limit) {
  auto& s = *state_;
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  {
    std::lock_guard lk(s.mu);
    if (!s.closed) {
      s.closed = true;
      // Wake the accept and every read or write, waiting or blocked.
      if (s.acceptor.is_open()) ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);
      for (int fd : s.conns) ::shutdown(fd, SHUT_RDWR);
    }
  }
  s.cancel();
  std::unique_lock lk(s.mu);
  // Connections end on the I/O thread too: it runs until they are gone.
  auto wait = [&](auto done) {
    if (!limit) {
      s.idle_cv.wait(lk, done);
      return true;
    }
    return s.idle_cv.wait_until(lk, deadline, done);
  };
  bool drained = wait([&] { return s.active == 0; });
  s.io.stop();
  if (!wait([&] { return !s.serving; }) || !drained) return false;
  lk.unlock();
  beast::error_code ec;
  s.acceptor.close(ec);  // listened but never served
  return true;
}

}  // namespace skyvane::net
