// The recording service's free-space guard with the disk probe replaced: a start below the
// floor is refused with the exact message, a running recording ends its file as on a stop
// (true metadata) and fails with the message, and disk_low is told once per stretch below it.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/manager_test_support.hpp"
#include "service/record_service.hpp"
#include "support/test_server.hpp"
#include "support/notify_sink.hpp"

namespace skyvane::service {
namespace {

using recorder::testing::Eventually;
using recorder::testing::FakeResolver;

constexpr std::int64_t kMB = 1024 * 1024;

// The number after "duration" in the first tag (the recorder's own onMetaData).
double GuardMetaDuration(const std::string& flv) {
  auto walk = fakes::WalkFLV(flv);
  if (walk.tags.empty() || walk.tags[0].type != 18) return -1;
  const std::string& b = walk.tags[0].bytes;
  auto at = b.find("\x00\x08" "duration\x00", 0, 11);
  if (at == std::string::npos) return -1;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(b[at + 11 + i]);
  return std::bit_cast<double>(bits);
}

TEST(RecordDiskGuardTest, FloorInBytes) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0}, {-5, 0}, {1, kMB}, {1024, 1024 * kMB},
      // An environment value this large still means "more than any disk has", not a negative floor.
      {std::numeric_limits<std::int64_t>::max() / 2, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [mb, bytes] : cases) EXPECT_EQ(MinFreeBytesOf(mb), bytes) << mb;
}

TEST(RecordDiskGuardTest, RefusesStartsAndStopsRunningRecordingsBelowTheFloor) {
  std::string err;
  const std::string& flv = fakes::SharedTestFLV(&err);
  ASSERT_FALSE(flv.empty()) << err;
  // Half the stream, then an open connection that sends nothing: the session keeps recording.
  fakes::FakeFlvServer server(flv, "/live/stream.flv",
                              fakes::FlvServeOptions{.stall_after = static_cast<std::int64_t>(flv.size() / 2)});
  FakeResolver resolver(server.URL(), {{}});
  testsupport::TempDir dir;

  std::atomic<std::int64_t> free_bytes{512 * kMB};
  recorder::ManagerOptions opts = recorder::testing::FastOptions();
  opts.DiskCheckInterval = std::chrono::milliseconds(20);
  opts.DiskSpace = [&](const std::filesystem::path&) -> Result<recorder::DiskSpace> {
    return recorder::DiskSpace{free_bytes.load(), 100 * 1024 * kMB};
  };
  auto svc = RecordService::WithResolver((dir.Path() / "records").string(), 0, resolver.Func(), opts);
  ASSERT_TRUE(svc) << svc.error().Text();
  testsupport::CollectingSink sink;
  (*svc)->SetNotifySink(&sink);
  (*svc)->SetMinFreeMB(1024);

  const std::string low = "磁盘剩余空间不足（剩余 512.0 MB，至少需要 1.0 GB）";
  for (int i = 0; i < 2; ++i) {
    auto refused = (*svc)->Start(Context::Background(), "https://live.douyin.com/1", "", "", 0, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), low);
    EXPECT_EQ(refused.error().Kind(), "invalid_input");
  }
  EXPECT_TRUE(resolver.Calls().empty());  // refused before the room is even asked
  // Told once, not at every refusal.
  auto events = sink.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Event, "disk_low");
  EXPECT_EQ(events[0].Error, low);
  EXPECT_EQ(events[0].FreeBytes, 512 * kMB);
  EXPECT_EQ(events[0].MinFreeBytes, 1024 * kMB);
  EXPECT_EQ(events[0].Dir, std::filesystem::absolute(dir.Path() / "records").lexically_normal().string());

  auto status = (*svc)->DiskStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->FreeBytes, 512 * kMB);
  EXPECT_EQ(status->TotalBytes, 100 * 1024 * kMB);
  EXPECT_EQ(status->MinFreeBytes, 1024 * kMB);

  // Space again: a recording starts and writes.
  free_bytes = 2048 * kMB;
  auto started = (*svc)->Start(Context::Background(), "https://live.douyin.com/1", "", "", 0, "w1");
  ASSERT_TRUE(started) << started.error().Text();
  recorder::SessionPtr s = *started;
  ASSERT_TRUE(Eventually([&] { return s->Data().CurrentBytes > 4096; }));

  // The disk fills up while it records.
  free_bytes = 100 * kMB;
  ASSERT_TRUE(Eventually([&] { return !s->IsActive(); }));
  recorder::SessionData d = s->Data();
  const std::string stopped = "磁盘剩余空间不足（剩余 100.0 MB，至少需要 1.0 GB）";
  EXPECT_EQ(d.Status, "failed");
  EXPECT_EQ(d.LastError, stopped);
  ASSERT_TRUE(d.EndTime);
  EXPECT_TRUE(d.CurrentSegment.empty());
  ASSERT_EQ(d.Segments.size(), 1u);
  const auto& seg = d.Segments[0];
  ASSERT_TRUE(seg.EndedAt);
  const std::string written = fakes::ReadFileBytes(dir.Path() / "records" / seg.Name);
  EXPECT_EQ(static_cast<std::int64_t>(written.size()), seg.Size);
  EXPECT_GT(GuardMetaDuration(written), 0) << "the segment's metadata was not rewritten";
  auto probe = fakes::ProbeFLV(dir.Path() / "records" / seg.Name);
  EXPECT_TRUE(probe.ok) << probe.message;
  // What the watch manager reads of it.
  auto snap = (*svc)->SessionSnapshot(s->ID());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Error, stopped);

  events = sink.Events();
  ASSERT_EQ(events.size(), 2u);  // the disk had recovered in between
  EXPECT_EQ(events[1].Error, stopped);

  // A floor of 0 turns the guard off.
  (*svc)->SetMinFreeMB(0);
  auto again = (*svc)->Start(Context::Background(), "https://live.douyin.com/1", "", "", 0, "");
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE((*svc)->Stop((*again)->ID()));
  ASSERT_TRUE(Eventually([&] { return !(*again)->IsActive(); }));
  EXPECT_EQ((*again)->Data().Status, "stopped");
  EXPECT_EQ((*again)->Data().LastError, "");
}

}  // namespace
}  // namespace skyvane::service
