#include "net/http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/error.hpp>

#include "core/gofmt.hpp"
#include "core/strings.hpp"
#include "net/conn_watcher.hpp"

namespace skyvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

const Error ErrServerClosed = Error::New("http: Server closed");

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  ConnWatcher watcher;
};

namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT", recomputed at most once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    cached = FormatHTTPTime(now);
    cached_at = now;
  }
  return cached;
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Writes responses onto the connection's socket.
class SocketSink final : public ResponseSink {
 public:
  SocketSink(tcp::socket& sock, bool keep_alive, bool http11, std::function<void()> on_broken)
      : sock_(sock), keep_alive_(keep_alive), http11_(http11), on_broken_(std::move(on_broken)) {}

  // HTTP/1.0 clients cannot read chunked bodies.
  bool ChunkedAllowed() const override { return http11_; }

  bool SendHead(int status, const Headers& headers, bool chunked, std::string_view body) override {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, StatusText(status));
    for (const auto& [k, v] : headers.All()) {
      // Header values come from our own code, but never let a line break split the head.
      if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
      head += k;
      head += ": ";
      head += v;
      head += "\r\n";
    }
    if (!headers.Has("Date")) head += "Date: " + HttpDate() + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive_ && !headers.Has("Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    if (chunked && !body.empty()) {
      head += fmt::format("{:x}\r\n", body.size());
      std::array<asio::const_buffer, 3> bufs{asio::buffer(head), asio::buffer(body.data(), body.size()),
                                             asio::buffer("\r\n", 2)};
      return Write(bufs);
    }
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body.data(), body.size())};
    return Write(bufs);
  }

  bool SendBody(std::string_view data, bool chunked) override {
    if (!chunked) {
      std::array<asio::const_buffer, 1> bufs{asio::buffer(data.data(), data.size())};
      return Write(bufs);
    }
    std::string size = fmt::format("{:x}\r\n", data.size());
    std::array<asio::const_buffer, 3> bufs{asio::buffer(size), asio::buffer(data.data(), data.size()),
                                           asio::buffer("\r\n", 2)};
    return Write(bufs);
  }

  bool SendEnd(bool chunked) override {
    if (!chunked) return true;
    std::array<asio::const_buffer, 1> bufs{asio::buffer("0\r\n\r\n", 5)};
    return Write(bufs);
  }

 private:
  template <typename Buffers>
  bool Write(const Buffers& bufs) {
    beast::error_code ec;
    asio::write(sock_, bufs, ec);
    if (ec) on_broken_();
    return !ec;
  }

  tcp::socket& sock_;
  bool keep_alive_;
  bool http11_;
  std::function<void()> on_broken_;
};

class SocketHandover final : public ConnectionHandover {
 public:
  SocketHandover(tcp::socket& sock, beast::flat_buffer& buf) : sock_(sock), buf_(buf) {}
  int ReleaseSocket(std::string& leftover) override {
    if (released_) return -1;
    // A duplicate: the connection keeps its own descriptor until its thread ends, so the
    // number cannot be reused (and confused with a new connection) while it is still
    // tracked, and Close can still shut the socket down.
    int fd = ::fcntl(sock_.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    released_ = true;
    auto data = buf_.data();
    leftover.assign(static_cast<const char*>(data.data()), data.size());
    buf_.consume(buf_.size());
    return fd;
  }
  bool Released() const { return released_; }

 private:
  tcp::socket& sock_;
  beast::flat_buffer& buf_;
  bool released_ = false;
};

void WriteSimple(tcp::socket& sock, int status, std::string_view body) {
  std::string msg = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      status, StatusText(status), body.size(), body);
  beast::error_code ec;
  asio::write(sock, asio::buffer(msg), ec);
}

}  // namespace

HttpServer::HttpServer(std::string addr, Handler handler, ServerLimits limits)
    : addr_(std::move(addr)), handler_(std::move(handler)), limits_(limits), impl_(std::make_unique<Impl>()) {
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
}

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
  auto& acc = impl_->acceptor;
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
  auto& acc = impl_->acceptor;
  {
    std::lock_guard lk(mu_);
    if (closed_ || serving_) return Fail(ErrServerClosed);
    serving_ = true;
  }
  // Only this thread touches the acceptor while serving; it closes it on the way out.
  struct ServingGuard {
    HttpServer* s;
    ~ServingGuard() {
      beast::error_code ec;
      s->impl_->acceptor.close(ec);
      std::lock_guard lk(s->mu_);
      s->serving_ = false;
      s->idle_cv_.notify_all();
    }
  } guard{this};
  for (;;) {
    tcp::socket sock(impl_->io);
    beast::error_code ec;
    acc.accept(sock, ec);
    {
      std::lock_guard lk(mu_);
      if (closed_) return Fail(ErrServerClosed);
    }
    if (ec) {
      if (!acc.is_open()) return Fail(ErrServerClosed);
      // Out of descriptors or a connection reset before accept: back off briefly and go on.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    auto peer = sock.remote_endpoint(ec);
    std::string remote = peer.address().to_string();
    bool v6 = peer.address().is_v6();
    int fd = sock.release(ec);
    if (ec) continue;
    {
      std::lock_guard lk(mu_);
      // Close may have run since the accept: it would neither break nor wait for this one.
      if (closed_) {
        ::close(fd);
        return Fail(ErrServerClosed);
      }
      if (active_ >= limits_.max_connections) {
        ::close(fd);  // over the cap: refuse rather than run out of threads
        continue;
      }
      conns_.insert(fd);
      ++active_;
    }
    try {
      std::thread([this, fd, v6, remote = std::move(remote)] { RunConnection(fd, v6, remote); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: drop this connection and keep serving the others.
      {
        std::lock_guard lk(mu_);
        conns_.erase(fd);
        --active_;
        idle_cv_.notify_all();
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

Result<void> HttpServer::ListenAndServe() {
  if (auto r = Listen(); !r) return r;
  return Serve();
}

bool HttpServer::Close(std::optional<std::chrono::milliseconds> limit) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      closed_ = true;
      // Wake a blocked accept and every blocked read or write.
      if (impl_->acceptor.is_open()) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
  }
  cancel_();
  std::unique_lock lk(mu_);
  auto done = [&] { return active_ == 0 && !serving_; };
  if (limit) {
    if (!idle_cv_.wait_for(lk, *limit, done)) return false;
  } else {
    idle_cv_.wait(lk, done);
  }
  lk.unlock();
  beast::error_code ec;
  impl_->acceptor.close(ec);  // listened but never served
  return true;
}

void HttpServer::RunConnection(int fd, bool v6, std::string remote_ip) {
  // Blocking calls need nothing to run the I/O context, so all connections share the
  // server's (one per connection would cost three descriptors each).
  tcp::socket sock(impl_->io);
  beast::error_code ec;
  sock.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  beast::flat_buffer buf;
  bool handed_over = false;
  // Requests derive their contexts from the connection's, so that the per-request
  // registration touches this connection's state only, not one lock shared by all.
  auto [conn_ctx, conn_cancel] = WithCancel(ctx_);

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
    parser.body_limit(limits_.max_body_bytes);
    http::read_header(sock, buf, parser, ec);
    if (!ec && EqualFoldASCII(parser.get()[http::field::expect], "100-continue")) {
      asio::write(sock, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), ec);
    }
    if (!ec && !parser.is_done()) http::read(sock, buf, parser, ec);
    if (ec) {
      if (ec == http::error::header_limit) WriteSimple(sock, 431, "431 Request Header Fields Too Large");
      else if (ec == http::error::body_limit) WriteSimple(sock, 413, "413 Request Entity Too Large");
      else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != http::error::partial_message &&
               ec != asio::error::connection_reset && ec != asio::error::bad_descriptor &&
               ec != asio::error::shut_down && ec != asio::error::operation_aborted)
        WriteSimple(sock, 400, "400 Bad Request");
      break;
    }
    auto& msg = parser.get();

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::string_view target = req.target;
    if (target.starts_with("http://") || target.starts_with("https://")) {
      // Absolute form: keep only the path and query.
      auto slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      req.target = std::string(target);
      target = req.target;
    }
    auto q = target.find('?');
    auto decoded = PercentDecode(target.substr(0, q), false);
    if (!decoded || decoded->empty() || (*decoded)[0] != '/') {
      WriteSimple(sock, 400, "400 Bad Request");
      break;
    }
    req.path = std::move(*decoded);
    if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
    for (const auto& f : msg) req.headers.Add(std::string(f.name_string()), std::string(f.value()));
    if (auto len = parser.content_length()) req.content_length = *len;
    req.body = std::move(msg.body());
    req.remote_ip = remote_ip;
    bool keep_alive = msg.keep_alive();

    auto [ctx, cancel] = WithCancel(conn_ctx);
    SocketSink sink(sock, keep_alive, msg.version() >= 11, cancel);
    SocketHandover handover(sock, buf);
    std::uint64_t watch = impl_->watcher.Add(fd, [cancel] { cancel(); });
    {
      RequestContext c(std::move(req), &sink, &handover, ctx);
      try {
        handler_(c);
      } catch (...) {
        // The recovery filter covers handlers; this covers the wrappers around the engine.
        c.Writer().Abandon();
      }
      impl_->watcher.Remove(watch);
      if (handover.Released()) {
        handed_over = true;
      } else if (!c.Writer().Complete()) {
        keep_alive = false;
      }
    }
    cancel();
    if (handed_over || !keep_alive) break;
  }

  conn_cancel();
  {
    std::lock_guard lk(mu_);
    conns_.erase(fd);
  }
  // After a hand-over the socket lives on in its duplicate: only close this descriptor.
  if (!handed_over) sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
  // Notify under the lock: once Close sees zero it may destroy the server.
  std::lock_guard lk(mu_);
  --active_;
  idle_cv_.notify_all();
}

}  // namespace skyvane::net
