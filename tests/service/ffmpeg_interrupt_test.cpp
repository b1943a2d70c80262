// Conversions that do not end by themselves: the program shutting down under a running
// ffmpeg, and ffmpeg killed from outside. Both end failed with a reason that says so.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/ffmpeg/engine.hpp"
#include "service/convert_engine.hpp"
#include "service/convert_service.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"
#include "support/notify_sink.hpp"

namespace skyvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ConvertInterruptTest, ShutdownEndsARunningConversionAsInterrupted) {
  auto engine = plugin::ffmpeg::Engine::New("", "/usr/local/bin:/usr/bin:/bin");
  ASSERT_TRUE(engine) << engine.error().Text();
  testsupport::TempDir t;
  // ffmpeg waits forever on a pipe that nobody writes.
  ASSERT_EQ(::mkfifo((t.Path() / "live.flv").c_str(), 0600), 0);
  auto svc = ConvertService::NewConvertService(NewFFmpegConvertEngine(*engine), t.Path().string(), 1);
  ASSERT_TRUE(svc) << svc.error().Text();
  testsupport::CollectingSink sink;
  (*svc)->SetNotifySink(&sink);
  auto job = (*svc)->Start("live.flv", "copy", false);
  ASSERT_TRUE(job) << job.error().Text();
  auto gone = std::async(std::launch::async, [&] { svc->reset(); });
  ASSERT_EQ(gone.wait_for(60s), std::future_status::ready) << "the running job kept the service alive";
  // The job's last word is what the notifications hear.
  auto events = sink.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Event, "convert_error");
  EXPECT_EQ(events[0].File, "live.flv");
  EXPECT_EQ(events[0].Error, "程序正在退出，转换已中断");
  EXPECT_FALSE(fs::exists(t.Path() / "live.mp4"));
}

TEST(ConvertInterruptTest, FFmpegKilledFromOutsideFailsWithoutReencoding) {
  testsupport::TempDir t;
  const fs::path bin = t.Path() / "bin";
  fs::create_directories(bin);
  // Counts its runs, then dies as the out-of-memory killer would end it.
  testsupport::WriteScript(bin, "ffmpeg", "echo run >> \"" + (t.Path() / "runs").string() + "\"; kill -9 $$");
  auto engine = plugin::ffmpeg::Engine::New(bin.string(), "");
  ASSERT_TRUE(engine) << engine.error().Text();
  testsupport::WriteText(t.Path() / "rec" / "a.flv", "flv bytes");
  auto svc = ConvertService::NewConvertService(NewFFmpegConvertEngine(*engine), (t.Path() / "rec").string(), 1);
  ASSERT_TRUE(svc) << svc.error().Text();
  auto job = (*svc)->Start("a.flv", "copy", false);
  ASSERT_TRUE(job) << job.error().Text();
  const auto until = std::chrono::steady_clock::now() + 60s;
  ConvertJob done;
  do {
    std::this_thread::sleep_for(20ms);
    done = (*svc)->Get(job->ID).value_or(ConvertJob{});
  } while (done.Status == kJobRunning && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(done.Status, kJobFailed);
  EXPECT_EQ(done.Error, "ffmpeg 进程被意外终止，转换已中断（ffmpeg 转换失败: signal: killed）");
  EXPECT_EQ(done.Mode, "copy");
  // One run: a killed copy is not retried as a re-encode.
  std::ifstream runs(t.Path() / "runs");
  int n = 0;
  for (std::string line; std::getline(runs, line);) ++n;
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace skyvane::service
