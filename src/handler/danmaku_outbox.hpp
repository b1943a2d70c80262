// The outgoing queue of one danmaku WebSocket: the source offers events without blocking
// for long, the writer takes them. A slow client loses ordinary events once the queue is
// full; reports about the connection itself get a short grace to find room.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/context.hpp"
#include "danmaku/event.hpp"

namespace skyvane::handler {

class danmakuOutbox {
 public:
  static constexpr std::size_t kCapacity = 128;

  explicit danmakuOutbox(std::chrono::milliseconds grace, std::size_t capacity = kCapacity)
      : grace_(grace), capacity_(capacity) {}

  // Queues `ev` when there is room. When full, "status", "system" and "error" events wait up
  // to the grace for room; all others are dropped at once. False when dropped.
  bool Offer(danmaku::DanmakuEvent ev);

  // The writer's wait: returns an event as soon as one is queued, nullopt once `until`
  // passes or Stop was called with the queue empty.
  std::optional<danmaku::DanmakuEvent> Next(Clock::time_point until);
  // Takes a queued event without waiting.
  std::optional<danmaku::DanmakuEvent> TryNext();

  // The source has ended: the writer drains what is left and closes.
  void Stop();
  bool Stopped() const;

 private:
  bool Push(danmaku::DanmakuEvent ev, bool wait);

  std::chrono::milliseconds grace_;
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<danmaku::DanmakuEvent> q_;
  bool stopped_ = false;
};

}  // namespace skyvane::handler
