#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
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

// Owns the spawn attribute objects so every exit path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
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

  SpawnSetup s;
  if (opts.pipe_stdin) posix_spawn_file_actions_adddup2(&s.actions, in[0], 0);
  else posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (opts.pipe_stdout) posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
  else posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  if (opts.pipe_stderr) posix_spawn_file_actions_adddup2(&s.actions, err[1], 2);
  else if (opts.null_stderr) posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, opts.cwd.c_str());

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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

  pid_t pid = -1;
  const std::string& prog = opts.argv[0];
  int rc = prog.find('/') == std::string::npos ? posix_spawnp(&pid, prog.c_str(), &s.actions, &s.attr, argv.data(), env)
                                               : posix_spawn(&pid, prog.c_str(), &s.actions, &s.attr, argv.data(), env);
  if (rc != 0) {
    close_pipes();
    if (rc == ENOENT && prog.find('/') == std::string::npos)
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
