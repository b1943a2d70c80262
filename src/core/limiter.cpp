#include "core/limiter.hpp"

namespace skyvane {

bool Limiter::TryAcquire() {
  std::lock_guard lk(mu_);
  if (limit_ > 0 && inflight_ >= limit_) return false;
  ++inflight_;
  return true;
}

void Limiter::Release() {
  std::lock_guard lk(mu_);
  if (inflight_ > 0) --inflight_;
}

void Limiter::SetLimit(std::int64_t limit) {
  std::lock_guard lk(mu_);
  limit_ = limit;
}

std::int64_t Limiter::Limit() const {
  std::lock_guard lk(mu_);
  return limit_;
}

std::int64_t Limiter::Inflight() const {
  std::lock_guard lk(mu_);
  return inflight_;
}

}  // namespace skyvane
