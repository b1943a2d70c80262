#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/errno_text.hpp"

extern char** environ;

namespace skyvane {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything the forked child needs, prepared before the fork: after it the child may only
// make async-signal-safe calls (no allocation, no locks), so nothing is built there.
struct ChildPlan {
  const char* prog = nullptr;
  bool search_path = false;  // no '/' in the name: looked up in PATH
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // null keeps ours
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;  // pipe ends to become 0-2; -1: see below
  bool null_stdin = false, null_stdout = false, null_stderr = false;
  pid_t parent = -1;
  int report_fd = -1;  // write end of a close-on-exec pipe: the exec's errno if it fails
};

// Signals the program blocks or ignores for itself; the child starts with them at default.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2};

[[noreturn]] void ChildFail(int report_fd, int err) {
  while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Makes `target` refer to `fd` (a pipe end) or to /dev/null, without close-on-exec.
bool ChildStream(int fd, bool null_it, int target, int null_flags) {
  if (fd < 0 && !null_it) return true;
  if (fd < 0) {
    fd = ::open("/dev/null", null_flags);
    if (fd < 0) return false;
    if (fd == target) return true;  // opened without close-on-exec already
    const bool ok = ::dup2(fd, target) >= 0;
    ::close(fd);
    return ok;
  }
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) >= 0;
}

// Closes (or marks close-on-exec) every descriptor from 3 up, except the report pipe, which
// is close-on-exec already.
void ChildCloseFrom3(int report_fd) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  if (report_fd > 3 && ::close_range(3, static_cast<unsigned>(report_fd - 1), 0) == 0 &&
      ::close_range(static_cast<unsigned>(report_fd + 1), ~0U, 0) == 0) {
    return;
  }
  rlimit lim{};
  int top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
    top = static_cast<int>(lim.rlim_cur);
  for (int fd = 3; fd < top; ++fd) {
    if (fd != report_fd) ::close(fd);
  }
}

// The forked child: async-signal-safe calls only, up to the exec.
[[noreturn]] void RunChild(const ChildPlan& p) {
  // Killed with the program, however it ends. The signal comes when the thread that forked
  // us ends: that is the launcher thread, which lives as long as the program.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFail(p.report_fd, errno);
  // The program may have died before the request took effect: then nobody would kill us.
  if (::getppid() != p.parent) ::_exit(127);

  // Handlers the program installed would run here if a signal came before the exec.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa{};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;  // the C library's own signals
    bool reset = sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
    for (int d : kDefaultSignals) reset = reset || d == sig;
    if (!reset) continue;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!ChildStream(p.stdin_fd, p.null_stdin, 0, O_RDONLY) || !ChildStream(p.stdout_fd, p.null_stdout, 1, O_WRONLY) ||
      !ChildStream(p.stderr_fd, p.null_stderr, 2, O_WRONLY)) {
    ChildFail(p.report_fd, errno);
  }
  ChildCloseFrom3(p.report_fd);
  if (p.cwd != nullptr && ::chdir(p.cwd) != 0) ChildFail(p.report_fd, errno);
  if (p.search_path) {
    ::execvpe(p.prog, p.argv, p.envp);
  } else {
    ::execve(p.prog, p.argv, p.envp);
  }
  ChildFail(p.report_fd, errno);
}

// PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, not the process. Our
// children are often started from short-lived task threads (the bridge's start attempt, for
// one) and must outlive them, so every fork happens on this one thread, which lives until the
// program exits. It keeps every signal blocked: the program's handlers never run on it, nor
// in a child between fork and the child's own reset.
class Launcher {
 public:
  static Launcher& Instance() {
    // Never destroyed: threads that other statics join at exit may still start a child, and
    // must not meet a launcher that is already gone.
    static Launcher* launcher = new Launcher;
    return *launcher;
  }

  // fork() on the launcher thread; the child runs `plan`. Returns the pid, or -errno.
  pid_t Fork(const ChildPlan& plan) {
    Request req{&plan};
    {
      std::lock_guard lk(mu_);
      queue_.push_back(&req);
    }
    cv_.notify_all();
    std::unique_lock lk(mu_);
    done_cv_.wait(lk, [&] { return req.done; });
    return req.result;
  }

 private:
  struct Request {
    const ChildPlan* plan;
    pid_t result = -1;
    bool done = false;
  };

  Launcher() {
    // Created with every signal blocked, so that none is delivered to it even briefly.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void Loop(std::stop_token st) {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, st, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stop requested
      Request* req = queue_.front();
      queue_.pop_front();
      lk.unlock();
      pid_t pid = ::fork();
      if (pid == 0) RunChild(*req->plan);
      const pid_t result = pid < 0 ? -errno : pid;
      lk.lock();
      req->result = result;
      req->done = true;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable done_cv_;
  std::deque<Request*> queue_;
  std::jthread thread_;  // last: started after, and joined before, everything above
};

}  // namespace

std::string ExitStatus::Text() const {
  if (signal != 0) {
    if (signal == SIGKILL) return "signal: killed";
    if (signal == SIGTERM) return "signal: terminated";
    if (signal == SIGINT) return "signal: interrupt";
    if (signal == SIGSEGV) return "signal: segmentation fault";
    if (signal == SIGABRT) return "signal: aborted";
    return fmt::format("signal: {}", ::strsignal(signal));
  }
  return fmt::format("exit status {}", code);
}

std::optional<Error> ExitStatus::Err() const {
  if (Success()) return std::nullopt;
  return Error::New(Text());
}

// Reaping is split from waiting (waitid with WNOWAIT) so that Kill never signals a pid that
// has already been reaped and possibly reused.
struct Process::State {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
};

Result<Process> Process::Spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return Fail(Error::New("exec: no command"));
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int* p : {in, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  auto make_pipe = [](int p[2]) { return ::pipe2(p, O_CLOEXEC) == 0; };
  if ((opts.pipe_stdin && !make_pipe(in)) || (opts.pipe_stdout && !make_pipe(out)) ||
      (opts.pipe_stderr && !make_pipe(err))) {
    int e = errno;
    close_pipes();
    return Fail(Errorf("pipe: {}", ErrnoText(e)));
  }

  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env = environ;
  if (opts.env) {
    for (const auto& [k, v] : *opts.env) env_strings.push_back(k + "=" + v);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  // A close-on-exec pipe: it closes unread when the exec succeeds, or carries its errno.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_pipes();
    return Fail(Errorf("pipe: {}", ErrnoText(e)));
  }
  const std::string& prog = opts.argv[0];
  ChildPlan plan;
  plan.prog = prog.c_str();
  plan.search_path = prog.find('/') == std::string::npos;
  plan.argv = argv.data();
  plan.envp = env;
  plan.cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();
  plan.stdin_fd = opts.pipe_stdin ? in[0] : -1;
  plan.null_stdin = !opts.pipe_stdin;
  plan.stdout_fd = opts.pipe_stdout ? out[1] : -1;
  plan.null_stdout = !opts.pipe_stdout;
  plan.stderr_fd = opts.pipe_stderr ? err[1] : -1;
  plan.null_stderr = !opts.pipe_stderr && opts.null_stderr;
  plan.parent = ::getpid();
  plan.report_fd = report[1];

  const pid_t pid = Launcher::Instance().Fork(plan);
  CloseFd(report[1]);
  int rc = 0;
  if (pid < 0) {
    rc = -pid;
  } else {
    int child_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      rc = child_errno;
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  CloseFd(report[0]);
  if (rc != 0) {
    close_pipes();
    if (rc == ENOENT && plan.search_path)
      return Fail(Errorf("exec: \"{}\": executable file not found in $PATH", prog));
    return Fail(Errorf("fork/exec {}: {}", prog, ErrnoText(rc)));
  }

  Process p;
  p.pid_ = pid;
  p.state_ = std::make_shared<State>();
  p.state_->pid = pid;
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  p.in_ = in[1];
  p.out_ = out[0];
  p.err_ = err[0];
  return p;
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      state_(std::move(o.state_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    CloseAll();
    if (state_) {
      Kill();
      Wait();
    }
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    state_ = std::move(o.state_);
  }
  return *this;
}

Process::~Process() {
  CloseAll();
  if (state_) {
    Kill();
    Wait();
  }
}

void Process::CloseAll() {
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

void Process::CloseStdin() { CloseFd(in_); }

ExitStatus Process::Wait() {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->status;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st)) state_->status = ExitStatus{-1, WTERMSIG(st)};
    else state_->status = ExitStatus{WEXITSTATUS(st), 0};
    state_->reaped = true;
  }
  return state_->status;
}

void Process::Signal(int sig) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) ::kill(pid_, sig);
}

void Process::Kill() { Signal(SIGKILL); }

Result<RunOutput> RunCapture(const Context& ctx, SpawnOptions opts) {
  if (auto e = ctx.Err()) return Fail(*e);
  opts.pipe_stdin = false;
  opts.pipe_stdout = true;
  opts.pipe_stderr = true;
  auto proc = Process::Spawn(opts);
  if (!proc) return Fail(proc.error());
  Process& p = *proc;
  auto reg = ctx.OnDone([&p] { p.Kill(); });

  RunOutput r;
  pollfd fds[2] = {{p.StdoutFd(), POLLIN, 0}, {p.StderrFd(), POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  char buf[16384];
  int open = 2;
  // A grandchild may keep the pipes open after the child was killed: stop reading then.
  while (open > 0 && !ctx.Done()) {
    int n = ::poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // negative fds are skipped by poll
        --open;
      }
    }
  }
  r.status = p.Wait();
  reg.Reset();
  if (auto e = ctx.Err()) return Fail(*e);
  return r;
}

}  // namespace skyvane
