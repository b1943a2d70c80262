#include "handler/danmaku_outbox.hpp"

namespace skyvane::handler {

namespace {

bool IsConnectionReport(std::string_view type) {
  return type == danmaku::TypeStatus || type == danmaku::TypeSystem || type == danmaku::TypeError;
}

}  // namespace

bool danmakuOutbox::Offer(danmaku::DanmakuEvent ev) {
  bool wait = IsConnectionReport(ev.Type);
  return Push(std::move(ev), wait);
}

bool danmakuOutbox::Push(danmaku::DanmakuEvent ev, bool wait) {
  std::unique_lock lk(mu_);
  auto room = [&] { return q_.size() < capacity_; };
  if (!room()) {
    if (!wait || !not_full_.wait_for(lk, grace_, room)) return false;
  }
  q_.push_back(std::move(ev));
  not_empty_.notify_one();
  return true;
}

std::optional<danmaku::DanmakuEvent> danmakuOutbox::Next(Clock::time_point until) {
  std::unique_lock lk(mu_);
  not_empty_.wait_until(lk, until, [&] { return !q_.empty() || stopped_; });
  if (q_.empty()) return std::nullopt;
  auto ev = std::move(q_.front());
  q_.pop_front();
  not_full_.notify_one();
  return ev;
}

std::optional<danmaku::DanmakuEvent> danmakuOutbox::TryNext() { return Next(Clock::time_point::min()); }

void danmakuOutbox::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  not_empty_.notify_all();
}

bool danmakuOutbox::Stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

}  // namespace skyvane::handler
