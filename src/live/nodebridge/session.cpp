#include "live/nodebridge/session.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/errno_text.hpp"

namespace skyvane::live::nodebridge {

namespace {

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end the whole
// program unless it is ignored. Block it on this thread for the write and swallow the one
// the write raised, so that the caller sees EPIPE whatever the process's disposition.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  void Swallow() {
    if (was_pending_) return;
    timespec zero{};
    while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

}  // namespace

void Session::SignalReady() {
  if (ready_flag_.exchange(true)) return;
  std::lock_guard lk(state_mu_);
  state_cv_.notify_all();
}

void Session::SignalDied(std::optional<Error> exit_err) {
  std::lock_guard lk(state_mu_);
  died_ = true;
  exit_err_ = std::move(exit_err);
  state_cv_.notify_all();
}

std::optional<Error> Session::ExitErr() const {
  std::lock_guard lk(state_mu_);
  return exit_err_;
}

Session::Start Session::WaitReadyOrDied(Clock::time_point deadline) {
  std::unique_lock lk(state_mu_);
  state_cv_.wait_until(lk, deadline, [this] { return ready_flag_.load() || died_; });
  if (ready_flag_.load()) return Start::Ready;
  return died_ ? Start::Died : Start::TimedOut;
}

Result<void> Session::WriteLine(std::string_view line) {
  std::lock_guard lk(write_mu_);
  int fd = cmd.StdinFd();
  SigpipeGuard guard;
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      if (e == EPIPE) guard.Swallow();
      return Fail(Errorf("write |1: {}", ErrnoText(e)));
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace skyvane::live::nodebridge
