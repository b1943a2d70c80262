// Small synchronisation pieces of the watch tasks: a one-slot poll request, a one-shot
// "done" signal and a counter of background tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/context.hpp"

namespace skyvane::watch {

// Holds at most one pending request; further requests coalesce with it.
class PollQueue {
 public:
  void TryPut() {
    {
      std::lock_guard lk(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // Waits up to `d` for a request (taken) or the end of `ctx`.
  void Wait(const Context& ctx, std::chrono::nanoseconds d) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, d, [&] { return pending_ || ctx.Done(); });
    pending_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

class Signal {
 public:
  void Fire() {
    std::lock_guard lk(mu_);
    fired_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::nanoseconds d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class WaitGroup {
 public:
  void Add() {
    std::lock_guard lk(mu_);
    ++n_;
  }
  void Done() {
    std::lock_guard lk(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

}  // namespace skyvane::watch
