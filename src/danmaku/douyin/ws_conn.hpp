// A client WebSocket connection (ws:// or wss://) with a blocking interface: one thread may
// Read while others Write or Close. Every protocol operation runs on the connection's own
// I/O thread, which serialises them as Beast requires.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace skyvane::danmaku::douyin {

// Read's error once the connection was closed by either side in an orderly way.
extern const Error ErrConnClosed;

class WsConn {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // Connects and completes the opening handshake within `timeout`, or until `ctx` ends.
  static Result<std::unique_ptr<WsConn>> Dial(const Context& ctx, const std::string& url, const HeaderList& headers,
                                              std::chrono::milliseconds timeout);
  ~WsConn();
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;

  // The next message (binary or text).
  Result<std::string> Read();
  Result<void> WriteBinary(std::string_view data);
  // Starts the closing handshake and breaks the connection if it does not finish within
  // two seconds; a pending Read then ends. Safe from any thread, more than once.
  void Close();

  struct Impl;

 private:
  explicit WsConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace skyvane::danmaku::douyin
