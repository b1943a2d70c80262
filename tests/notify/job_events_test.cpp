// Conversion jobs tell the notification sink how they ended: the MP4 when done, the source
// and the error when not.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "service/convert_service.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"
#include "support/notify_sink.hpp"

namespace skyvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScriptedEngine : public ConvertEngine {
 public:
  Result<void> FLVToMP4(const Context&, const std::string& in, const std::string& out, std::string_view,
                        std::chrono::nanoseconds, std::chrono::nanoseconds, const ProgressFunc&) const override {
    if (in.find("bad") != std::string::npos) return Fail(Error::New("ffmpeg 退出码 1"));
    testsupport::WriteText(out, "mp4");
    return {};
  }
  MediaTimes ProbeTimes(const Context&, const std::string&) const override { return {}; }
};

TEST(NotifyJobEvents, ConversionsReportDoneAndError) {
  testsupport::TempDir t;
  const fs::path root = t.Path() / "records";
  testsupport::WriteText(root / "live/good.flv", "flv");
  testsupport::WriteText(root / "live/bad.flv", "flv");
  auto svc = ConvertService::NewConvertService(std::make_shared<ScriptedEngine>(), root.string(), 3);
  ASSERT_TRUE(svc) << svc.error().Text();
  testsupport::CollectingSink sink;
  (*svc)->SetNotifySink(&sink);
  ASSERT_TRUE((*svc)->Start("live/good.flv", "copy", false));
  ASSERT_TRUE((*svc)->Start("live/bad.flv", "copy", false));
  for (int i = 0; i < 500 && sink.Events().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto events = sink.Events();
  ASSERT_EQ(events.size(), 2u);
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.Event < b.Event; });
  EXPECT_EQ(events[0].Event, "convert_done");
  EXPECT_EQ(events[0].File, "live/good.mp4");
  EXPECT_EQ(events[1].Event, "convert_error");
  EXPECT_EQ(events[1].File, "live/bad.flv");
  EXPECT_NE(events[1].Error.find("ffmpeg 退出码 1"), std::string::npos) << events[1].Error;
}

}  // namespace
}  // namespace skyvane::service
