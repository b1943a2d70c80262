// Live danmaku through the Node bridge for Douyin, Bilibili, Douyu and Huya: resolves the
// room, subscribes, turns every pushed message into a DanmakuEvent, and reconnects by itself
// after upstream trouble. What happens to the connection reaches the consumer as "status"
// and "system" events in the same stream.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "danmaku/emit.hpp"
#include "danmaku/event.hpp"
#include "live/bridge_calls.hpp"
#include "live/nodebridge/client.hpp"

namespace skyvane::service {

// A room as the bridge knows it.
struct bridgeTarget {
  std::string channelID;  // the id the platform's web address uses
  std::string danmakuID;  // the id to subscribe with
  live::bridgeInfoResult info;
};

// Contains "://", ".com/" or ".cn/".
bool looksLikeLiveURL(std::string_view room);
// "system" event with `message` and `ts` now, nothing else.
danmaku::DanmakuEvent systemEvent(std::string message);
// Copies the message's fields, fills `room` from the target; `ts` 0 becomes now and an empty
// `type` becomes "other".
danmaku::DanmakuEvent toBridgeDanmakuEvent(const live::nodebridge::DanmakuMessage& msg, const bridgeTarget& target);

class BridgeDanmakuService {
 public:
  struct Options {
    // Wait between attempts; part of the messages the consumer sees ("15s").
    Clock::duration retry_delay = std::chrono::seconds(15);
  };

  // `client` is the process's shared bridge client; it must outlive the service.
  static std::unique_ptr<BridgeDanmakuService> NewBridgeDanmakuService(live::nodebridge::Client* client);
  BridgeDanmakuService(live::nodebridge::Client* client, Options opts);

  // True for douyin, bilibili, douyu and huya (trimmed, any letter case).
  static bool Supports(std::string_view platform);

  // Runs the room until the context ends (its error is returned) or the bridge is
  // unavailable (kind upstream). Bad input fails at once with kind invalid_input, before
  // any event. `emit` is called on the bridge's receiving task, one event at a time.
  Result<void> RunDanmaku(const Context& ctx, std::string_view platform, std::string_view room,
                          std::string_view cookie, const danmaku::EmitFunc& emit) const;

  // Room address or id → the ids to use with the bridge. `platform` is lower-case already.
  Result<bridgeTarget> resolveTarget(const Context& ctx, std::string_view platform, std::string_view room,
                                     std::string_view cookie) const;

 private:
  live::nodebridge::Client* client_;
  live::BridgeCaller call_;
  Options opts_;
};

}  // namespace skyvane::service
