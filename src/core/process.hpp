// Child processes started from explicit argument vectors (never through a shell), with pipes
// for the streams a caller asks for. The child starts with default signal handling and an empty
// signal mask (the program blocks and ignores some signals for itself), inherits no file
// descriptors beyond 0-2, and is killed (SIGKILL) when the program dies, however it dies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace skyvane {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up in PATH
  // nullopt inherits this process's environment.
  std::optional<std::map<std::string, std::string>> env;
  std::filesystem::path cwd;  // empty keeps ours
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;  // unpiped streams go to /dev/null, except stderr: kept ours when false
  bool null_stderr = false;  // with pipe_stderr false: send it to /dev/null instead
};

// How a child ended, in the words users see ("exit status 1", "signal: killed").
struct ExitStatus {
  int code = -1;    // exit code, or -1 when killed by a signal
  int signal = 0;   // terminating signal, or 0
  bool Success() const { return code == 0; }
  std::string Text() const;
  // nullopt on success, else an error with Text().
  std::optional<Error> Err() const;
};

class Process {
 public:
  static Result<Process> Spawn(const SpawnOptions& opts);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills and reaps a child that is still running.
  ~Process();

  pid_t Pid() const { return pid_; }
  // Pipe ends owned by this object; -1 when the stream was not piped or has been closed.
  int StdinFd() const { return in_; }
  int StdoutFd() const { return out_; }
  int StderrFd() const { return err_; }
  void CloseStdin();

  // Blocks until the child exits; later calls return the same status. Safe to call while
  // another thread kills the child.
  ExitStatus Wait();
  // SIGKILL; harmless after exit.
  void Kill();
  void Signal(int sig);

 private:
  struct State;
  Process() = default;
  void CloseAll();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::shared_ptr<State> state_;
};

// Runs a child to completion, collecting its standard output and error. The context (and its
// deadline) kills the child when it ends; the context's error is returned then.
struct RunOutput {
  ExitStatus status;
  std::string out, err;
};
Result<RunOutput> RunCapture(const Context& ctx, SpawnOptions opts);

}  // namespace skyvane
