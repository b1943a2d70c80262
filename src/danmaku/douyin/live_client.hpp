// What the danmaku service needs from a Douyin live chat client, as an interface so the
// service can be exercised with a fake. Client (client.hpp) is the real one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "danmaku/douyin/status.hpp"

namespace skyvane::danmaku::douyin {

// The client's current knowledge of the room.
struct RoomInfo {
  std::string ID;  // Douyin's numeric room id
  std::string Name;  // anchor name
  std::string Title;
  std::string Avatar;  // anchor avatar
};

// One Webcast message as it came off the push connection.
struct WebcastMessage {
  std::string Method;   // "WebcastChatMessage", ...
  std::string Payload;  // protobuf bytes of that message
};

struct ReceivedMessage {
  RoomInfo Room;
  WebcastMessage Message;
  std::chrono::system_clock::time_point ReceivedAt;
};

using MessageHandler = std::function<void(const ReceivedMessage&)>;

class LiveClient {
 public:
  virtual ~LiveClient() = default;

  virtual StatusAnswer CheckLiveStatus(const Context& ctx) = 0;
  // Handlers are called on the thread running Start, in subscription order.
  virtual std::uint64_t SubscribeMessage(MessageHandler handler) = 0;
  virtual void Unsubscribe(std::uint64_t id) = 0;
  // Connects and delivers messages until the connection ends or Close is called. A
  // connection ended by Close returns without error.
  virtual Result<void> Start() = 0;
  // Ends a running Start from any thread; Start called afterwards returns at once.
  virtual void Close() = 0;
  // Releases the client's resources; called once, after Start has returned.
  virtual void Dispose() = 0;
};

}  // namespace skyvane::danmaku::douyin
