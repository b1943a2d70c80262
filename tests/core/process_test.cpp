#include "core/process.hpp"

#include <signal.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace skyvane {
namespace {

SpawnOptions Sh(std::string script) { return SpawnOptions{.argv = {"/bin/sh", "-c", std::move(script)}}; }

TEST(ProcessTest, ExitTexts) {
  struct Case {
    const char* script;
    std::string text;
  } cases[] = {
      {"exit 0", "exit status 0"},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto r = RunCapture(Context::Background(), Sh(c.script));
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->status.Text(), c.text) << c.script;
    EXPECT_EQ(r->status.Err().has_value(), c.text != "exit status 0");
  }
}

TEST(ProcessTest, CapturesBothStreamsAndUsesGivenEnvironment) {
  SpawnOptions o = Sh("printf 'out:%s' \"$ONLY\"; printf err >&2; test -z \"$HOME\"");
  o.env = std::map<std::string, std::string>{{"ONLY", "x y"}};
  auto r = RunCapture(Context::Background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out:x y");
  EXPECT_EQ(r->err, "err");
  EXPECT_TRUE(r->status.Success());
}

TEST(ProcessTest, MissingProgramsFailToStart) {
  auto named = Process::Spawn({.argv = {"no-such-program-here"}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().Text(), "exec: \"no-such-program-here\": executable file not found in $PATH");
  auto path = Process::Spawn({.argv = {"/nonexistent/prog"}});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Text(), "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(ProcessTest, ContextEndKillsTheChild) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto r = RunCapture(ctx, Sh("sleep 30"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
}

// The program blocks termination signals for its own sigwait loop; children must not inherit that.
TEST(ProcessTest, ChildStartsWithDefaultSignals) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto r = RunCapture(Context::Background(), Sh("kill -TERM $$; exit 0"));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.Text(), "signal: terminated");
}

TEST(ProcessTest, PipesStdinAndKillAfterExitIsHarmless) {
  auto p = Process::Spawn({.argv = {"/bin/cat"}, .pipe_stdin = true, .pipe_stdout = true});
  ASSERT_TRUE(p);
  ASSERT_EQ(::write(p->StdinFd(), "hi\n", 3), 3);
  p->CloseStdin();
  char buf[8] = {};
  ASSERT_EQ(::read(p->StdoutFd(), buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "hi\n");
  EXPECT_TRUE(p->Wait().Success());
  p->Kill();
  EXPECT_TRUE(p->Wait().Success());
}


// Whether `pid` still runs the program named `comm`: a zombie has ended, and a reused pid
// runs something else.
bool StillRunning(pid_t pid, const std::string& comm) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return stat.find("(" + comm + ")") != std::string::npos && state != 'Z' && state != 'X';
}

// A program killed outright (SIGKILL: nothing of it runs any more) takes its children with
// it. The death test runs in a fresh copy of the test program; the child it starts is a
// long sleep, whose pid it leaves in a file named after this process.
TEST(ProcessDeathTest, ChildrenDieWithTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace fs = std::filesystem;
  auto pid_file = [](pid_t test_pid) {
    return fs::temp_directory_path() / ("skyvane-orphan-" + std::to_string(test_pid) + ".pid");
  };
  fs::remove(pid_file(::getpid()));
  EXPECT_EXIT(
      {
        // Started from a thread that has ended by the time the program is killed: the child
        // must not go with the thread, only with the program.
        std::optional<Process> child;
        std::thread([&] {
          auto p = Process::Spawn({.argv = {"sleep", "600"}});
          if (p) child.emplace(std::move(*p));
        }).join();
        if (!child) ::_exit(3);
        // A signal sent at the thread's end would come within moments; waiting longer could
        // only miss that fault, never fail a correct program.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0) {
          ::_exit(4);  // it died with the thread
        }
        {
          std::ofstream(pid_file(::getppid())) << child->Pid();
        }
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  pid_t child = 0;
  {
    std::ifstream f(pid_file(::getpid()));
    f >> child;
  }
  fs::remove(pid_file(::getpid()));
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (StillRunning(child, "sleep") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool survived = StillRunning(child, "sleep");
  if (survived) ::kill(child, SIGKILL);
  EXPECT_FALSE(survived) << "the child outlived the program that started it";
}

}  // namespace
}  // namespace skyvane
