// The free-space decision and its message, and the probe on a real directory.
#include "recorder/disk_space.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace skyvane::recorder {
namespace {

constexpr std::int64_t kMB = 1024 * 1024;

TEST(RecordDiskSpaceTest, RefusesOnlyBelowAFloorThatIsSet) {
  struct Case {
    const char* name;
    std::int64_t free, min_free;
    std::string message;  // empty: enough space
  } cases[] = {
      {"half the floor", 512 * kMB, 1024 * kMB, "磁盘剩余空间不足（剩余 512.0 MB，至少需要 1.0 GB）"},
      {"one byte short", 1024 * kMB - 1, 1024 * kMB, "磁盘剩余空间不足（剩余 1024.0 MB，至少需要 1.0 GB）"},
      {"exactly the floor", 1024 * kMB, 1024 * kMB, ""},
      {"plenty", 40LL * 1024 * kMB, 1024 * kMB, ""},
      {"full disk", 0, 3 * kMB / 2, "磁盘剩余空间不足（剩余 0 B，至少需要 1.5 MB）"},
      {"check off", 0, 0, ""},
      {"negative floor is off", 0, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = CheckDiskSpace(DiskSpace{c.free, 100LL * 1024 * kMB}, c.min_free);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err->Text();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), c.message);
    EXPECT_TRUE(Is(*err, ErrDiskLow));
  }
}

TEST(RecordDiskSpaceTest, ProbesTheFilesystemOfADirectory) {
  auto space = StatDiskSpace(std::filesystem::temp_directory_path());
  ASSERT_TRUE(space) << space.error().Text();
  EXPECT_GT(space->Total, 0);
  EXPECT_GE(space->Free, 0);
  EXPECT_LE(space->Free, space->Total);
  auto missing = StatDiskSpace("/nonexistent/records");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "statvfs /nonexistent/records: no such file or directory");
}

}  // namespace
}  // namespace skyvane::recorder
