// A server-side WebSocket connection with a blocking interface that is safe to use from one
// reader thread and any number of writer threads at once. Ping/pong and close frames are
// handled by the protocol layer; deadlines break the connection when they pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/request_context.hpp"

namespace skyvane::net {

// Returned by Read once the peer has closed; CloseCode/CloseReason say how.
extern const Error ErrWebSocketClosed;

class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next text or binary message.
  Result<std::string> Read();
  Result<void> WriteText(std::string_view text);
  Result<void> Ping(std::string_view payload = {});
  // Sends a close frame with code and reason and waits for the peer's answer, at most the
  // write timeout (5 seconds when none is set).
  Result<void> Close(int code, std::string_view reason);

  // Reads fail (and the connection breaks) once the deadline passes; nullopt clears it.
  // Moving it applies to a read already waiting, so a pong handler can extend it.
  void SetReadDeadline(std::optional<Clock::time_point> deadline);
  // Per write; zero disables. A write that overruns breaks the connection.
  void SetWriteTimeout(std::chrono::milliseconds t);
  // Runs on the connection's own I/O thread whenever a pong arrives. It must not call
  // Read, WriteText, Ping or Close (they wait for that same thread); SetReadDeadline is fine.
  void OnPong(std::function<void()> fn);

  int CloseCode() const;
  std::string CloseReason() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace skyvane::net
