// Background tasks owned by the client: each runs on its own thread, and Wait blocks until
// every task started so far (and every task those started) has finished and its captures are
// gone; the threads themselves may still be exiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace skyvane::live::nodebridge {

class TaskGroup {
 public:
  void Go(std::function<void()> fn);
  void Wait();

 private:
  // Shared with the task threads: a thread that has just woken Wait may still be inside
  // the notification when the group is destroyed.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace skyvane::live::nodebridge
