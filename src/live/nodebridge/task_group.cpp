#include "live/nodebridge/task_group.hpp"

#include <thread>
#include <utility>

namespace skyvane::live::nodebridge {

void TaskGroup::Go(std::function<void()> fn) {
  auto st = state_;
  {
    std::lock_guard lk(st->mu);
    ++st->running;
  }
  std::thread([st, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // captured state goes before Wait can return
    std::lock_guard lk(st->mu);
    if (--st->running == 0) st->cv.notify_all();
  }).detach();
}

void TaskGroup::Wait() {
  std::unique_lock lk(state_->mu);
  state_->cv.wait(lk, [this] { return state_->running == 0; });
}

}  // namespace skyvane::live::nodebridge
