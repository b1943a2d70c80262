// Notices clients that hang up while their request is being handled. Nothing reads the
// socket while a handler runs, so without this a departed client would only be noticed at
// the next write, and a handler waiting on an upstream fetch would never learn of it.
// Registering costs no system call (it happens on every request): the watcher polls the
// registered sockets in rounds of kRoundMs, so a departure is noticed within that time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace skyvane::net {

class ConnWatcher {
 public:
  ConnWatcher();
  ~ConnWatcher();
  ConnWatcher(const ConnWatcher&) = delete;
  ConnWatcher& operator=(const ConnWatcher&) = delete;

  // Runs `on_gone` once (on the watcher's thread) if the peer of `fd` closes or resets the
  // connection before Remove. Answers a registration id.
  std::uint64_t Add(int fd, std::function<void()> on_gone);
  // After Remove the callback is not started any more (one already running may finish).
  void Remove(std::uint64_t id);

 private:
  static constexpr int kRoundMs = 200;

  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::pair<int, std::function<void()>>> watched_;
  std::uint64_t next_id_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace skyvane::net
