#include "net/conn_watcher.hpp"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace skyvane::net {

ConnWatcher::ConnWatcher() : thread_([this] { Loop(); }) {}

ConnWatcher::~ConnWatcher() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::uint64_t ConnWatcher::Add(int fd, std::function<void()> on_gone) {
  std::uint64_t id;
  bool was_empty;
  {
    std::lock_guard lk(mu_);
    id = next_id_++;
    was_empty = watched_.empty();
    watched_.emplace(id, std::make_pair(fd, std::move(on_gone)));
  }
  if (was_empty) cv_.notify_one();  // the watcher sleeps while there is nothing to watch
  return id;
}

void ConnWatcher::Remove(std::uint64_t id) {
  // A stale entry in the current poll round is ignored when its result comes back.
  std::lock_guard lk(mu_);
  watched_.erase(id);
}

void ConnWatcher::Loop() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !watched_.empty(); });
      if (stop_) return;
      for (const auto& [id, w] : watched_) {
        // Only a hang-up counts: pipelined bytes of the next request are not a departure.
        fds.push_back(pollfd{w.first, POLLRDHUP, 0});
        ids.push_back(id);
      }
    }
    int n = ::poll(fds.data(), fds.size(), kRoundMs);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    std::vector<std::function<void()>> gone;
    {
      std::lock_guard lk(mu_);
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        auto it = watched_.find(ids[i]);
        if (it == watched_.end()) continue;  // removed meanwhile: the descriptor may be another's now
        gone.push_back(std::move(it->second.second));
        watched_.erase(it);
      }
    }
    for (auto& fn : gone) fn();
    // Descriptors reported invalid or closed would make every round return at once.
    if (gone.empty()) {
      std::unique_lock lk(mu_);
      cv_.wait_for(lk, std::chrono::milliseconds(kRoundMs), [&] { return stop_; });
    }
  }
}

}  // namespace skyvane::net
