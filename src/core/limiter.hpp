// Concurrency slots shared by recording, conversion and burn-in. Never waits: callers that
// find no slot report "busy" to the user instead of queueing.
#pragma once

#include <cstdint>
#include <mutex>

namespace skyvane {

class Limiter {
 public:
  explicit Limiter(std::int64_t limit) : limit_(limit) {}

  // False when a positive limit is reached; otherwise takes a slot.
  bool TryAcquire();
  void Release();
  // Slots already held stay held; a lower limit only refuses new acquisitions.
  void SetLimit(std::int64_t limit);
  std::int64_t Limit() const;
  std::int64_t Inflight() const;

 private:
  mutable std::mutex mu_;
  std::int64_t limit_;
  std::int64_t inflight_ = 0;
};

}  // namespace skyvane
