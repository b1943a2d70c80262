// The HTTP/1.1 server. Connections wait for their request heads on one I/O thread (a waiting
// connection costs a socket and a timer, not a thread); a complete head gets a worker
// thread, which reads the body, runs the handler with blocking I/O (each exchange stays easy
// to follow) and hands the connection back to wait for the next head. Heads and idle
// kept-alive connections have time-outs; response bodies have none, so streams can run for
// hours.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/request_context.hpp"

namespace skyvane::net {

// What Serve returns after Close: the normal end of a server.
extern const Error ErrServerClosed;

struct ServerLimits {
  // The whole request head, and any one field of it (name or value). Beast stores a field in
  // at most 65533 bytes, so a larger field limit is lowered to that.
  std::size_t max_header_bytes = 1 << 20;
  std::size_t max_body_bytes = 32 << 20;
  std::size_t max_header_field_bytes = 32 << 10;
  // Connections beyond these are closed at once: in all (each holds a descriptor), and from
  // one client address (so that one address cannot take every slot).
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_ip = 256;
  // The whole request head must arrive within header_timeout: from the accept on a new
  // connection, from its first byte on a kept-alive one, which may first stay silent for
  // idle_timeout between requests.
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};
};

struct ServerState;

class HttpServer {
 public:
  using Handler = std::function<void(RequestContext&)>;

  // `addr` is "host:port"; an empty host listens on all interfaces.
  HttpServer(std::string addr, Handler handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  const std::string& Addr() const { return addr_; }
  // Binds the port; the error reads like "listen tcp :8099: bind: address already in use".
  Result<void> Listen();
  // Accepts (and runs the waits for request heads on this thread) until Close; returns
  // ErrServerClosed then.
  Result<void> Serve();
  Result<void> ListenAndServe();
  // Stops accepting, breaks every open connection and waits for their handlers (at most
  // `limit`, when given: false when some were still running then).
  bool Close(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The bound port (useful when listening on port 0).
  std::uint16_t Port() const { return port_; }

 private:
  std::string addr_;
  std::unique_ptr<ServerState> state_;
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace skyvane::net
