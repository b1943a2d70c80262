// One connection of the HTTP server (private to src/net). Its life alternates between two
// owners: the I/O thread waits for a request head (under a deadline) and a worker thread
// reads the body, runs the handler and answers. Only one of them touches the connection at
// a time; the worker hands it back through the I/O context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/request_context.hpp"
#include "net/server_state.hpp"

namespace skyvane::net {

// Beast's request parser with a limit on each header field. Beast keeps a field in 16-bit
// offsets and throws beyond them, so a longer field is refused here, as a header-limit error.
class RequestParser final : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 public:
  explicit RequestParser(const ServerLimits& limits);

 private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  std::size_t field_limit_;
};

// Holds the connection's place in the server's counts and gives it back when destroyed.
// The connection's first member, so it is released after the socket and timer are gone.
class ConnSlot {
 public:
  ConnSlot(ServerState& srv, std::string ip) : srv_(&srv), ip_(std::move(ip)) {}
  ~ConnSlot() { srv_->Release(ip_); }
  ConnSlot(const ConnSlot&) = delete;
  ConnSlot& operator=(const ConnSlot&) = delete;
  ServerState& Server() const { return *srv_; }
  const std::string& IP() const { return ip_; }

 private:
  ServerState* srv_;
  std::string ip_;
};

class ServerConn : public std::enable_shared_from_this<ServerConn> {
 public:
  ServerConn(std::unique_ptr<ConnSlot> slot, boost::asio::ip::tcp::socket sock);
  ~ServerConn();
  ServerConn(const ServerConn&) = delete;
  ServerConn& operator=(const ServerConn&) = delete;

  // I/O thread, right after the accept: the first head.
  void Start();

 private:
  // What a worker leaves the connection to: the next request (Handle, on this thread), a
  // wait for it (Await), a refusal, the last answer's lingering close, or its end.
  enum class After { Handle, Await, Refuse, Linger, Close, HandedOver };

  // I/O thread
  void AwaitNext();
  void ReadHead();
  void OnHead(const boost::beast::error_code& ec);
  bool BuildRequest();
  void Refuse(int status);
  void Linger();
  void DiscardSome();
  void Arm(std::chrono::milliseconds d);
  void Disarm();
  // Worker thread
  void Work();
  After Handle();
  After NextHeadNow();
  // Either thread (the one owning the connection): closes it once.
  void End(bool handed_over);
  // Runs a step on the I/O thread; whatever it throws ends this connection only.
  template <typename Step>
  void Guarded(const char* what, Step&& step);

  std::unique_ptr<ConnSlot> slot_;
  ServerState& srv_;
  boost::asio::ip::tcp::socket sock_;
  boost::asio::steady_timer timer_;
  int fd_;
  boost::beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  Request req_;         // the head going to the worker
  std::string reply_;   // a refusal being written
  int refuse_ = 0;      // the status a worker left to refuse with
  std::uint64_t deadline_ = 0;  // identifies the armed deadline (I/O thread only)
  std::size_t discarded_ = 0;
  Context ctx_;
  CancelFunc cancel_;
  bool ended_ = false;
};

}  // namespace skyvane::net
