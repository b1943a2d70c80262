// A small HTTP/1.1 origin for client tests: listens on 127.0.0.1 at a free port, one thread
// per connection, keep-alive, and a test-supplied handler that writes raw bytes (so tests can
// delay headers, drip bodies, or answer as a proxy). Stop() interrupts handlers that sleep or
// write, so a test never waits for a slow handler to finish on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace skyvane::fakes {

struct FakeRequest {
  std::string method;
  std::string target;  // as on the request line: "/path?q" or, through a proxy, "http://host/path"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

class FakeHttpOrigin;

// The handler's view of one exchange.
class FakeConn {
 public:
  // Raw bytes to the client; false once the client is gone or the server stops.
  bool Write(std::string_view bytes);
  // A complete response with Content-Length.
  bool Respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
  // Sleeps; false when the server stops first.
  bool Sleep(std::chrono::milliseconds d);
  // Closes the connection once the handler returns (for bodies delimited by the close).
  void CloseAfter() { close_after_ = true; }

 private:
  friend class FakeHttpOrigin;
  FakeConn(FakeHttpOrigin& server, int fd) : server_(server), fd_(fd) {}
  FakeHttpOrigin& server_;
  int fd_;
  bool close_after_ = false;
};

class FakeHttpOrigin {
 public:
  using Handler = std::function<void(const FakeRequest&, FakeConn&)>;

  explicit FakeHttpOrigin(Handler handler);
  ~FakeHttpOrigin();
  FakeHttpOrigin(const FakeHttpOrigin&) = delete;
  FakeHttpOrigin& operator=(const FakeHttpOrigin&) = delete;

  void Stop();
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string URL(std::string_view path = "/") const;
  // Every request received so far, in order.
  std::vector<FakeRequest> Requests() const;

 private:
  friend class FakeConn;
  void AcceptLoop();
  void Serve(int fd);
  bool SleepFor(std::chrono::milliseconds d);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<int> open_fds_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> conn_threads_;
  std::thread accept_thread_;
};

}  // namespace skyvane::fakes
