#include "net/conn_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace skyvane::net {

ConnWatcher::ConnWatcher() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without an eventfd the watcher stays off: clients are then noticed at the next write.
  if (wake_fd_ >= 0) thread_ = std::thread([this] { Loop(); });
}

ConnWatcher::~ConnWatcher() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::uint64_t ConnWatcher::Add(int fd, std::function<void()> on_gone) {
  if (wake_fd_ < 0) return 0;
  std::uint64_t id;
  {
    std::lock_guard lk(mu_);
    id = next_id_++;
    watched_.emplace(id, std::make_pair(fd, std::move(on_gone)));
  }
  Wake();
  return id;
}

void ConnWatcher::Remove(std::uint64_t id) {
  // No wake-up: a stale entry in the poll set is dropped at the loop's next turn.
  std::lock_guard lk(mu_);
  watched_.erase(id);
}

void ConnWatcher::Wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void ConnWatcher::Loop() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (;;) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
      for (const auto& [id, w] : watched_) {
        // Only a hang-up counts: pipelined bytes of the next request are not a departure.
        fds.push_back(pollfd{w.first, POLLRDHUP, 0});
        ids.push_back(id);
      }
    }
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      std::uint64_t v;
      [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
    }
    std::vector<std::function<void()>> gone;
    {
      std::lock_guard lk(mu_);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        auto it = watched_.find(ids[i]);
        if (it == watched_.end()) continue;  // removed meanwhile
        gone.push_back(std::move(it->second.second));
        watched_.erase(it);
      }
    }
    for (auto& fn : gone) fn();
  }
}

}  // namespace skyvane::net
