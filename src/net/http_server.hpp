// The HTTP/1.1 server: one thread per connection (blocking I/O keeps each exchange easy to
// follow), keep-alive, bounded headers and bodies, no time-outs so streams can run for hours.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <chrono>
#include <string>
#include <unordered_set>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/request_context.hpp"

namespace skyvane::net {

// What Serve returns after Close: the normal end of a server.
extern const Error ErrServerClosed;

struct ServerLimits {
  std::size_t max_header_bytes = 1 << 20;
  std::size_t max_body_bytes = 32 << 20;
  // Connections beyond this are closed at once (each open connection holds a thread).
  std::size_t max_connections = 4096;
};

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
  // Accepts until Close; returns ErrServerClosed then.
  Result<void> Serve();
  Result<void> ListenAndServe();
  // Stops accepting, breaks every open connection and waits for their threads (at most
  // `limit`, when given: false when some were still running then).
  bool Close(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The bound port (useful when listening on port 0).
  std::uint16_t Port() const { return port_; }

 private:
  struct Impl;
  void RunConnection(int fd, bool v6, std::string remote_ip);

  std::string addr_;
  Handler handler_;
  ServerLimits limits_;
  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint16_t> port_{0};
  Context ctx_;
  CancelFunc cancel_;

  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::unordered_set<int> conns_;
  std::size_t active_ = 0;
  bool closed_ = false;
  bool serving_ = false;
};

}  // namespace skyvane::net
