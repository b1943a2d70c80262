// A blocking WebSocket client for tests (Beast). Every call is bounded: a watchdog cuts the
// connection after a limit so that a broken server fails the test instead of hanging it.
// Pings from the server are answered only while Read is running, which lets a test play a
// client that never answers by simply not reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skyvane::testsupport {

class WsClient {
 public:
  struct Handshake {
    bool ok = false;
    int status = 0;     // HTTP status of the handshake answer (101 when upgraded)
    std::string body;   // answer body when refused
    std::string error;  // why the handshake failed
  };
  // How a read ended when no message came.
  struct End {
    bool closed = false;  // a close frame arrived
    int code = 0;
    std::string reason;
    std::string error;  // anything else: the transport error
  };

  // `limit` bounds the whole life of the connection.
  explicit WsClient(std::chrono::seconds limit = std::chrono::seconds(30));
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  Handshake Open(std::uint16_t port, std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {});
  // The next text message; nullopt when the connection ended (see LastEnd).
  std::optional<std::string> Read();
  const End& LastEnd() const { return end_; }
  bool Write(std::string_view text);
  // Sends a close frame and waits for the server's.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  End end_;
};

}  // namespace skyvane::testsupport
