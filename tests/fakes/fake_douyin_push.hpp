// A fake Douyin push server: a WebSocket endpoint on 127.0.0.1 that records every binary
// frame a client sends (heartbeats, acks) and sends what the test queues. One client at a
// time; everything runs on one I/O thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "danmaku/douyin/webcast.pb.h"

namespace skyvane::fakes {

class FakeDouyinPush {
 public:
  FakeDouyinPush();
  ~FakeDouyinPush();
  FakeDouyinPush(const FakeDouyinPush&) = delete;
  FakeDouyinPush& operator=(const FakeDouyinPush&) = delete;

  // "ws://127.0.0.1:<port>/webcast/im/push/v2/"
  std::string URL() const;

  // Sends raw bytes to the connected client (queued until one connects).
  void Send(std::string bytes);
  // Closes the current client's connection with a normal close frame.
  void CloseClient();

  // Waits (at most 10 s) until `pred` holds over the frames received so far.
  bool WaitFor(const std::function<bool(const std::vector<danmaku::douyin::pb::PushFrame>&)>& pred);
  std::vector<danmaku::douyin::pb::PushFrame> Received() const;
  // Request targets of the handshakes, in order, and how many clients connected.
  std::vector<std::string> Targets() const;
  // The handshakes' header fields (lower-case names), in the same order.
  std::vector<std::map<std::string, std::string>> HandshakeHeaders() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A "msg" PushFrame whose gzip'd payload is a Response holding `messages` (method, payload).
std::string MsgFrame(std::uint64_t log_id, const std::vector<std::pair<std::string, std::string>>& messages,
                     bool need_ack, const std::string& internal_ext = "ext");

}  // namespace skyvane::fakes
