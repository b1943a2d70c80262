// Runs a program as a child for tests: explicit argv and environment, captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skyvane::testing {

class ChildProcess {
 public:
  // Starts `argv` in `cwd` with exactly `env` as its environment.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env, std::filesystem::path cwd);
  ~ChildProcess();

  // Waits up to `limit` for exit; nullopt on time-out. Output is collected meanwhile.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Signal(int sig);
  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  void Drain(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

// The environment a test child starts from: PATH and HOME only, so nothing leaks in.
std::map<std::string, std::string> MinimalEnv();

}  // namespace skyvane::testing
