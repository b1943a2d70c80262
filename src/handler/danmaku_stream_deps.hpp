// What the live danmaku WebSocket needs from the rest of the program: the two sources, the
// archive store, the origins allowed to open it, and its timings (tests shorten them).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "danmaku/emit.hpp"

namespace skyvane::service {
class BridgeDanmakuService;
class DanmakuStoreService;
}  // namespace skyvane::service

namespace skyvane::handler {

// The built-in Douyin client's RunDanmaku (room, cookie, emit).
using NativeDanmakuRunner = std::function<Result<void>(const Context&, std::string_view room, std::string_view cookie,
                                                       const danmaku::EmitFunc&)>;

struct DanmakuStreamTimings {
  std::chrono::milliseconds ping_interval{30000};
  // Without a pong for this long the client is considered gone.
  std::chrono::milliseconds pong_wait{60000};
  std::chrono::milliseconds write_wait{10000};
  // How long status, system and error events wait for room in a full queue.
  std::chrono::milliseconds full_queue_grace{1000};
};

struct DanmakuStreamDeps {
  const service::BridgeDanmakuService* bridge = nullptr;
  const service::DanmakuStoreService* store = nullptr;  // required
  // Unset while the built-in Douyin client is not wired: native requests then end with an
  // error event.
  NativeDanmakuRunner native;
  // A handshake with an Origin header must name one of these.
  std::vector<std::string> trusted_origins;
  DanmakuStreamTimings timings;
};

}  // namespace skyvane::handler
