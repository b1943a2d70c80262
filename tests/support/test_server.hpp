// Test support for the HTTP layer: the real server (or a bare HttpServer around a test
// engine) on a free loopback port with a temporary directory, and a tiny blocking HTTP/1.1
// client that can also send raw bytes, stop half-way, or read a stream chunk by chunk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/json.hpp"
#include "net/engine.hpp"
#include "net/http_server.hpp"
#include "router/server.hpp"

namespace skyvane::testsupport {

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Redirects file descriptor 1 into a temporary file while alive (the access log writes
// there). Text() flushes and returns everything written so far.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string Text() const;
  // Restores the real standard output early (idempotent).
  void Restore();

 private:
  std::filesystem::path file_;
  int saved_fd_ = -1;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  bool chunked = false;
  std::vector<std::string> chunks;  // payloads of a chunked body, in order

  // First value of a header (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The body parsed as JSON (null when it is not JSON).
  json::value Json() const;
};

// Percent-encodes everything but the unreserved characters, for a query value.
std::string QueryEscape(std::string_view s);

// The header the API's JSON routes expect on a request body.
inline const Headers kJSON{{"Content-Type", "application/json"}};

// Asserts an error answer of the API: the HTTP status, the envelope's code and exact message,
// and no data beside them.
void ExpectError(const std::optional<HttpResponse>& r, int status, int code, std::string_view message);

// A request in wire form: adds Host and, when `body` is not empty, Content-Length (unless
// the caller gave one or a Transfer-Encoding).
std::string BuildRequest(std::string_view method, std::string_view target, const Headers& headers = {},
                         std::string_view body = {});

// One blocking TCP connection to 127.0.0.1. Reads give up after a few seconds so that a
// broken server fails the test instead of hanging it.
class HttpConn {
 public:
  // With `connect_now` false only the socket is created; Connect() dials later (lets a test
  // take a descriptor number before the server frees one).
  explicit HttpConn(std::uint16_t port, bool connect_now = true);
  ~HttpConn();
  bool Connect();
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  void ShutdownWrite();
  void Close();

  // A whole response; nullopt when the connection ends or times out first. `head_request`
  // means the response has no body whatever its headers say.
  std::optional<HttpResponse> Read(bool head_request = false);
  // Sends a request and reads its response.
  std::optional<HttpResponse> Do(std::string_view method, std::string_view target, const Headers& headers = {},
                                 std::string_view body = {});

  // Incremental reading of a streamed answer: the status line and headers, then one chunk
  // at a time (nullopt at the terminating chunk or when the connection breaks).
  std::optional<HttpResponse> ReadHead();
  std::optional<std::string> ReadChunk();

  // True when the peer has closed (read sees end of stream or a reset) within the wait.
  bool PeerClosed();

 private:
  bool Fill();  // reads more bytes into buf_; false on end, error or time-out
  // One chunk of a chunked body; `last` at the terminating chunk. False when broken.
  bool NextChunk(std::string& data, bool& last);
  std::optional<std::string> ReadLine();
  bool ReadExact(std::size_t n, std::string& out);

  std::uint16_t port_;
  int fd_ = -1;
  std::string buf_;
};

// One request on a new connection.
std::optional<HttpResponse> Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                  const Headers& headers = {}, std::string_view body = {});

// A config for tests: port "0", "test" mode (no route listing), every directory under `dir`.
config::Config TestConfig(const std::filesystem::path& dir, std::string token = {});

// The newest (up to 100) rows of the API call log behind an App server, and their total.
service::APILogPage LogRows(router::App& app);

// A running HTTP server on a free loopback port. Build it, add test routes to Engine(),
// then Start(); the destructor (or Stop) closes it and joins the serving thread.
class TestServer {
 public:
  // The real server of the program (router::NewServer). Fails the test when it cannot be built.
  static std::unique_ptr<TestServer> App(const config::Config& cfg);
  // A bare HttpServer running `engine` (owned by the caller, must outlive the server).
  static std::unique_ptr<TestServer> Bare(net::Engine& engine, net::ServerLimits limits = {});
  static std::unique_ptr<TestServer> Bare(net::HttpServer::Handler handler, net::ServerLimits limits = {});

  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Listens on 127.0.0.1:0 (keeping the host NewServer chose) and serves on a thread.
  void Start();
  void Stop();
  std::uint16_t Port() const { return http_->Port(); }
  net::HttpServer& Http() { return *http_; }
  // The application behind App(); nullptr for a bare server.
  router::App* Application() { return server_.app.get(); }
  net::Engine& Engine();

 private:
  TestServer() = default;
  router::Server server_;
  net::Engine* engine_ = nullptr;
  std::unique_ptr<net::HttpServer> owned_http_;
  net::HttpServer* http_ = nullptr;
  std::thread serve_;
  bool started_ = false;
};

// A hand-off between a handler thread and the test. Waits are bounded so that a fault
// fails the test instead of hanging it.
class Gate {
 public:
  void Open();
  // Waits for the n-th Open; false when it does not come within 10 seconds.
  bool Wait(int n = 1);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int opened_ = 0;
};

// A bare server around a test engine that already serves GET /ok ("fine") and POST /echo
// (the body back). Tests add their routes, then call Start.
class BareServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Stops the server before the fixture's members go: handlers that fixtures add may still
  // be using them on connection threads.
  void TearDown() override;
  void Start(net::ServerLimits limits = {});
  std::optional<HttpResponse> Do(std::string_view method, std::string_view target, const Headers& h = {},
                                 std::string_view body = {});
  // The server still answers a plain request.
  void ExpectHealthy();

  TempDir dir_;
  net::Engine engine_;
  std::unique_ptr<TestServer> server_;
};

// The real server (router::NewServer) with a temporary directory.
class AppServerTest : public ::testing::Test {
 protected:
  // Builds the server with `token`, lets `routes` add test routes to its engine, starts it.
  void StartApp(std::string token = "", const std::function<void(net::Engine&)>& routes = {});
  std::optional<HttpResponse> Do(std::string_view method, std::string_view target, const Headers& h = {},
                                 std::string_view body = {});
  router::App& App() { return *server_->Application(); }

  TempDir dir_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace skyvane::testsupport
