// Threads for the server's request handlers. A thread stays a second after its request so
// that the next request (on any connection) does not pay for a new one, while an idle server
// soon holds no threads it does not need. There is no upper bound here: a handler may run
// for hours (a stream), and the server's connection caps bound how many run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace skyvane::net {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds keep_idle = std::chrono::seconds(1)) : keep_idle_(keep_idle) {}
  // Waits for every thread to end: running tasks first, then the idle threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on an idle thread or a new one; false when no thread could be started (the
  // task is then dropped unrun). Tasks must not throw.
  bool Submit(std::function<void()> task);

 private:
  void Loop(std::function<void()> task);

  std::chrono::milliseconds keep_idle_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stop_ = false;
};

}  // namespace skyvane::net
