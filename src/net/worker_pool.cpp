#include "net/worker_pool.hpp"

#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace skyvane::net {

WorkerPool::~WorkerPool() {
  std::unique_lock lk(mu_);
  stop_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lk, [&] { return live_ == 0; });
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lk(mu_);
  // Every queued task needs a waiting thread of its own, or it would wait for a busy one.
  if (idle_ > tasks_.size()) {
    tasks_.push_back(std::move(task));
    work_cv_.notify_one();
    return true;
  }
  ++live_;
  lk.unlock();
  try {
    std::thread([this, task = std::move(task)]() mutable { Loop(std::move(task)); }).detach();
    return true;
  } catch (const std::system_error&) {
    lk.lock();
    --live_;
    done_cv_.notify_all();
    return false;
  }
}

void WorkerPool::Loop(std::function<void()> task) {
  for (;;) {
    try {
      task();
    } catch (...) {
      log::Print("http: a request task threw");  // tasks catch their own; this keeps the thread
    }
    // Drop what the task holds (a connection) before waiting: its owner may be waiting for it.
    task = nullptr;
    std::unique_lock lk(mu_);
    ++idle_;
    work_cv_.wait_for(lk, keep_idle_, [&] { return stop_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) {
      // Notified under the lock: once the destructor sees zero the pool may be gone.
      --live_;
      done_cv_.notify_all();
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
}

}  // namespace skyvane::net
