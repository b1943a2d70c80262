#include "net/server_conn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace skyvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Beast throws for a field name or value of more than this many bytes.
constexpr std::size_t kBeastFieldMax = 65533;
// After the last answer on a connection the server stops sending and drops what the client
// still sends for a moment before closing: closing with unread bytes would reset the
// connection, and the client could lose the answer (a 401 or 413 it should see).
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 256 << 10;
// First read of a kept-alive connection's next request.
constexpr std::size_t kFirstRead = 1024;
// How long a worker waits for the next head after an answer before handing the connection
// to the I/O thread: a client that sends its next request at once (a busy one) then keeps
// its thread, without two thread switches per request.
constexpr std::chrono::milliseconds kNextHeadGrace{20};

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

// The client hung up (or the server is closing): nothing to answer.
bool ClientGone(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == http::error::partial_message ||
         ec == asio::error::connection_reset || ec == asio::error::bad_descriptor || ec == asio::error::shut_down ||
         ec == asio::error::operation_aborted;
}

// What a failed head read calls for: the status to refuse the request with, or 0 to end the
// connection quietly (the client left, the deadline passed, or the server is closing).
int HeadFailure(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return ClientGone(ec) ? 0 : 400;
}

// Writes responses onto the connection's socket.
class SocketSink final : public ResponseSink {
 public:
  SocketSink(tcp::socket& sock, bool keep_alive, bool http11, CancelFunc on_broken)
      : sock_(sock), keep_alive_(keep_alive), http11_(http11), on_broken_(std::move(on_broken)) {}

  bool KeepAlive() const { return keep_alive_; }
  // Before the head is sent: the answer then says "Connection: close".
  void SetKeepAlive(bool on) { keep_alive_ = on; }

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
  CancelFunc on_broken_;
};

class SocketHandover final : public ConnectionHandover {
 public:
  SocketHandover(tcp::socket& sock, beast::flat_buffer& buf) : sock_(sock), buf_(buf) {}
  int ReleaseSocket(std::string& leftover) override {
    if (released_) return -1;
    // A duplicate: the connection keeps its own descriptor until it ends, so the number
    // cannot be reused (and confused with a new connection) while it is still tracked, and
    // Close can still shut the socket down.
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

// Reads the body when the handler first needs it (worker thread).
class ConnBody final : public BodySource {
 public:
  ConnBody(tcp::socket& sock, beast::flat_buffer& buf, RequestParser& parser, SocketSink& sink)
      : sock_(sock), buf_(buf), parser_(parser), sink_(sink) {}

  int ReadBody(std::string& body) override {
    if (!parser_.is_done()) {
      beast::error_code ec;
      // A client that waits for 100 Continue sends its body only once something wants it.
      if (EqualFoldASCII(parser_.get()[http::field::expect], "100-continue")) {
        asio::write(sock_, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), ec);
      }
      if (!ec) http::read(sock_, buf_, parser_, ec);
      if (ec) {
        sink_.SetKeepAlive(false);  // the rest of the body, if any, is still on the wire
        if (ec == http::error::body_limit) return 413;
        return ClientGone(ec) ? -1 : 400;
      }
    }
    body = std::move(parser_.get().body());
    return 0;
  }

 private:
  tcp::socket& sock_;
  beast::flat_buffer& buf_;
  RequestParser& parser_;
  SocketSink& sink_;
};

}  // namespace

RequestParser::RequestParser(const ServerLimits& limits)
    : field_limit_(std::min(limits.max_header_field_bytes, kBeastFieldMax)) {
  header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.max_header_bytes, UINT32_MAX)));
  body_limit(limits.max_body_bytes);
}

void RequestParser::on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                                  beast::error_code& ec) {
  if (name_string.size() > field_limit_ || value.size() > field_limit_) {
    ec = http::error::header_limit;
    return;
  }
  get().insert(name, name_string, value);
}

ServerConn::ServerConn(std::unique_ptr<ConnSlot> slot, tcp::socket sock)
    : slot_(std::move(slot)),
      srv_(slot_->Server()),
      sock_(std::move(sock)),
      timer_(srv_.io),
      fd_(sock_.native_handle()) {
  // Requests derive their contexts from the connection's, so that the per-request
  // registration touches this connection's state only, not one lock shared by all.
  std::tie(ctx_, cancel_) = WithCancel(srv_.ctx);
}

ServerConn::~ServerConn() {
  // Ended by an exception that unwound past the handlers: the socket closes with this object.
  if (!ended_) {
    srv_.Forget(fd_);
    cancel_();
  }
}

template <typename Step>
void ServerConn::Guarded(const char* what, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log::Printf("http: connection from {}: {}: {}", slot_->IP(), what, e.what());
    End(false);
  } catch (...) {
    log::Printf("http: connection from {}: {}: unknown exception", slot_->IP(), what);
    End(false);
  }
}

void ServerConn::Start() {
  Guarded("start", [&] { ReadHead(); });
}

void ServerConn::Arm(std::chrono::milliseconds d) {
  std::uint64_t id = ++deadline_;
  timer_.expires_after(d);
  timer_.async_wait([self = shared_from_this(), id](const beast::error_code& ec) {
    // A deadline disarmed (or re-armed) meanwhile no longer counts.
    if (ec || id != self->deadline_) return;
    beast::error_code ignored;
    self->sock_.cancel(ignored);  // the pending read or write ends with operation_aborted
  });
}

void ServerConn::Disarm() {
  ++deadline_;
  timer_.cancel();
}

void ServerConn::AwaitNext() {
  // Pipelined, or begun while a worker waited: the rest of the head under its deadline.
  if (buf_.size() > 0 || (parser_ && parser_->got_some() && !parser_->is_header_done())) {
    ReadHead();
    return;
  }
  parser_.reset();  // the last request's body, if it was never taken
  buf_.shrink_to_fit();  // an idle connection keeps no large buffer
  Arm(srv_.limits.idle_timeout);
  sock_.async_read_some(buf_.prepare(kFirstRead), [self = shared_from_this()](const beast::error_code& ec,
                                                                              std::size_t n) {
    self->Disarm();
    if (ec) {
      self->End(false);  // silent for too long, gone, or the server is closing
      return;
    }
    self->buf_.commit(n);
    self->Guarded("read", [&] { self->ReadHead(); });
  });
}

void ServerConn::ReadHead() {
  // A head a worker began to parse goes on with the same parser: it has consumed part of it.
  if (!parser_ || parser_->is_header_done()) parser_.emplace(srv_.limits);
  Arm(srv_.limits.header_timeout);
  http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
    self->Disarm();
    self->Guarded("head", [&] { self->OnHead(ec); });
  });
}

void ServerConn::OnHead(const beast::error_code& ec) {
  if (ec) {
    // A deadline that passed shows as a cancelled read.
    if (int status = HeadFailure(ec)) {
      Refuse(status);
    } else {
      End(false);
    }
    return;
  }
  if (!BuildRequest()) {
    Refuse(400);
    return;
  }
  if (srv_.Closed() || !srv_.workers.Submit([self = shared_from_this()] { self->Work(); })) End(false);
}

bool ServerConn::BuildRequest() {
  auto& msg = parser_->get();
  req_ = Request{};
  req_.method = std::string(msg.method_string());
  req_.target = std::string(msg.target());
  std::string_view target = req_.target;
  if (target.starts_with("http://") || target.starts_with("https://")) {
    // Absolute form: keep only the path and query.
    auto slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    req_.target = std::string(target);
    target = req_.target;
  }
  auto q = target.find('?');
  auto decoded = PercentDecode(target.substr(0, q), false);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return false;
  req_.path = std::move(*decoded);
  if (q != std::string_view::npos) req_.raw_query = std::string(target.substr(q + 1));
  for (const auto& f : msg) req_.headers.Add(std::string(f.name_string()), std::string(f.value()));
  if (auto len = parser_->content_length()) req_.content_length = *len;
  req_.remote_ip = slot_->IP();
  return true;
}

void ServerConn::Refuse(int status) {
  std::string body = fmt::format("{} {}", status, StatusText(status));
  reply_ = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      status, StatusText(status), body.size(), body);
  Arm(srv_.limits.header_timeout);  // a client that never reads must not keep the connection
  asio::async_write(sock_, asio::buffer(reply_), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
    self->Disarm();
    if (ec) {
      self->End(false);
      return;
    }
    self->Guarded("linger", [&] { self->Linger(); });
  });
}

void ServerConn::Linger() {
  beast::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    End(false);
    return;
  }
  discarded_ = 0;
  Arm(kLingerTime);
  DiscardSome();
}

void ServerConn::DiscardSome() {
  sock_.async_read_some(asio::buffer(srv_.discard), [self = shared_from_this()](const beast::error_code& ec,
                                                                                std::size_t n) {
    self->discarded_ += n;
    if (ec || self->discarded_ > kLingerBytes) {
      self->Disarm();
      self->End(false);
      return;
    }
    self->Guarded("linger", [&] { self->DiscardSome(); });
  });
}

void ServerConn::Work() {
  After after = After::Close;
  try {
    for (;;) {
      after = Handle();
      if (after != After::Await || srv_.Closed()) break;
      after = NextHeadNow();
      if (after != After::Handle) break;
    }
  } catch (const std::exception& e) {
    log::Printf("http: connection from {}: {}", slot_->IP(), e.what());
    after = After::Close;
  } catch (...) {
    log::Printf("http: connection from {}: unknown exception", slot_->IP());
    after = After::Close;
  }
  if (after == After::HandedOver) {
    End(true);
    return;
  }
  if (after == After::Close || srv_.Closed()) {
    End(false);
    return;
  }
  // Waiting for the client is the I/O thread's job: this thread goes back to the pool.
  asio::post(srv_.io, [self = shared_from_this(), after] {
    self->Guarded("next", [&] {
      if (after == After::Await) {
        self->AwaitNext();
      } else if (after == After::Refuse) {
        self->Refuse(self->refuse_);
      } else {
        self->Linger();
      }
    });
  });
}

ServerConn::After ServerConn::NextHeadNow() {
  parser_.emplace(srv_.limits);
  auto deadline = std::chrono::steady_clock::now() + kNextHeadGrace;
  beast::error_code ec;
  for (;;) {
    if (buf_.size() > 0) {
      buf_.consume(parser_->put(buf_.data(), ec));
      if (!ec) break;  // the whole head
      if (ec != http::error::need_more) {
        refuse_ = HeadFailure(ec);
        return refuse_ != 0 ? After::Refuse : After::Close;
      }
    }
    // Raw calls with a bound: a client that sends part of a head must not hold this thread.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // Not (wholly) here yet: the I/O thread reads the rest with this parser, under the
    // head's deadline.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return After::Await;
    auto space = buf_.prepare(kFirstRead);
    ssize_t n = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
    if (n == 0) return After::Close;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? After::Await : After::Close;
    buf_.commit(static_cast<std::size_t>(n));
  }
  if (!BuildRequest()) {
    refuse_ = 400;
    return After::Refuse;
  }
  return After::Handle;
}

ServerConn::After ServerConn::Handle() {
  auto& msg = parser_->get();
  auto [ctx, cancel] = WithCancel(ctx_);
  SocketSink sink(sock_, msg.keep_alive(), msg.version() >= 11, cancel);
  SocketHandover handover(sock_, buf_);
  ConnBody body(sock_, buf_, *parser_, sink);
  std::uint64_t watch = srv_.watcher.Add(fd_, [cancel] { cancel(); });
  After after = After::Close;
  {
    RequestContext c(std::move(req_), &sink, &handover, ctx, &body);
    try {
      srv_.handler(c);
    } catch (const std::exception& e) {
      // The recovery filter covers handlers; this covers the wrappers around the engine.
      log::Printf("http: {} {} from {}: {}", c.Method(), c.Path(), slot_->IP(), e.what());
      c.Writer().Abandon();
    } catch (...) {
      log::Printf("http: {} {} from {}: unknown exception", c.Method(), c.Path(), slot_->IP());
      c.Writer().Abandon();
    }
    srv_.watcher.Remove(watch);
    if (handover.Released()) {
      after = After::HandedOver;
    } else {
      // A body nobody read (a refused request) is still on its way: the connection cannot
      // carry another request, and the answer says so.
      if (!parser_->is_done()) sink.SetKeepAlive(false);
      if (c.Writer().Complete()) after = sink.KeepAlive() ? After::Await : After::Linger;
    }
  }
  cancel();
  return after;
}

void ServerConn::End(bool handed_over) {
  if (ended_) return;
  ended_ = true;
  srv_.Forget(fd_);
  beast::error_code ec;
  // After a hand-over the socket lives on in its duplicate: only close this descriptor.
  if (!handed_over) sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
  cancel_();
}

}  // namespace skyvane::net
