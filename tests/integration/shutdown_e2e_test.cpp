// The real program stopped by SIGTERM while ffmpeg is writing a conversion: it exits cleanly
// and leaves no partial MP4 that the next run would take for a finished one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShutdownE2E, ConversionCutOffByTheExitLeavesNoPartialMP4) {
  std::signal(SIGPIPE, SIG_IGN);  // the fifo's reader dies with the program
  testsupport::TempDir dir;
  const fs::path records = dir.Path() / "records";
  fs::create_directories(records);
  // Long enough that ffmpeg has probed the input and opened its output with half of it.
  testsupport::MakeFLV(dir.Path() / "source.flv", {.seconds = 20});
  std::string flv;
  {
    std::ifstream in(dir.Path() / "source.flv", std::ios::binary);
    flv.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(flv.size(), 1000u);
  ASSERT_EQ(::mkfifo((records / "live.flv").c_str(), 0600), 0);
  // The conversion probes its source beside ffmpeg: a probe reading the fifo would take part of
  // the stream from ffmpeg. This one fails without opening it.
  const fs::path bin = dir.Path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
  testsupport::WriteScript(bin, "ffprobe", "exit 1");

  const std::uint16_t port = testsupport::FreePort();
  auto env = testing::MinimalEnv();
  env["PORT"] = std::to_string(port);
  env["CONFIG_FILE"] = (dir.Path() / "config.yaml").string();
  env["RECORD_MIN_FREE_MB"] = "0";
  env["FFMPEG_DIR"] = bin.string();
  testing::ChildProcess program({SKYVANE_EXE}, env, dir.Path());
  auto limit = std::chrono::steady_clock::now() + 20s;
  while (program.Stderr().find("无窗口模式运行") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << program.Stderr();
    ASSERT_FALSE(program.Wait(50ms).has_value()) << program.Stderr();
  }

  // The stream's first half, then the writer holds the pipe open as a live source would.
  std::atomic<bool> release{false};
  std::thread writer([&] {
    int fd = ::open((records / "live.flv").c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t off = 0;
    const std::size_t half = flv.size() / 2;
    while (off < half) {
      ssize_t n = ::write(fd, flv.data() + off, half - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ::close(fd);
  });
  struct Join {
    std::atomic<bool>& release;
    std::thread& t;
    fs::path fifo;
    ~Join() {
      release = true;
      // A writer still waiting for a reader (the test stopped before ffmpeg opened the fifo)
      // gets one, so it can see the release.
      if (int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) ::close(fd);
      t.join();
    }
  } join{release, writer, records / "live.flv"};

  auto r = testsupport::Fetch(port, "POST", "/api/v1/convert/flv2mp4", {{"Content-Type", "application/json"}},
                              R"({"path":"live.flv","mode":"copy"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;

  const fs::path mp4 = records / "live.mp4";
  limit = std::chrono::steady_clock::now() + 60s;
  std::error_code ec;
  while (fs::file_size(mp4, ec) == 0 || ec) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "ffmpeg never wrote its output\n" << program.Stderr();
    std::this_thread::sleep_for(20ms);
  }

  program.Signal(SIGTERM);
  auto code = program.Wait(60s);
  ASSERT_TRUE(code.has_value()) << "the program did not exit\n" << program.Stderr();
  EXPECT_EQ(*code, 0) << program.Stderr();
  EXPECT_FALSE(fs::exists(mp4)) << "a partial MP4 was left behind";
}

}  // namespace
}  // namespace skyvane
