// Whole-file replacement and setting damaged files aside.
#include "core/durable_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_tz.hpp"
#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DurableFile, WriteFileAtomicReplacesWholeOrNotAtAll) {
  testsupport::TempDir dir;
  const fs::path file = dir.Path() / "state.json";
  std::ofstream(file) << "old";
  ASSERT_TRUE(WriteFileAtomic(file.string(), "new text", 0600));
  EXPECT_EQ(Read(file), "new text");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The temporary file cannot be written: the old text stays and the error says why.
  fs::create_directory(file.string() + ".tmp");
  auto r = WriteFileAtomic(file.string(), "lost", 0600);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("open " + file.string() + ".tmp: ")) << r.error().Text();
  EXPECT_EQ(Read(file), "new text");
}

TEST(DurableFile, SetAsideKeepsFileAndCompanionsUnderOneFreeName) {
  testsupport::ScopedTZ tz("UTC");
  testsupport::TempDir dir;
  const std::string db = (dir.Path() / "x.db").string();
  const SysTime at = SysTime(std::chrono::seconds(1'714'595'400));  // 2024-05-01 20:30:00 UTC
  const std::string want = db + ".corrupt-20240501-203000";

  std::ofstream(db) << "one";
  std::ofstream(db + "-wal") << "wal";
  auto first = SetAside(db, {"-wal", "-shm"}, at);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, want);
  EXPECT_EQ(Read(want), "one");
  EXPECT_EQ(Read(want + "-wal"), "wal");  // beside its database under the matching name
  EXPECT_FALSE(fs::exists(want + "-shm"));
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(db + "-wal"));

  // A second one in the same second takes the next free name, never the first one's.
  std::ofstream(db) << "two";
  auto second = SetAside(db, {}, at);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, want + "-2");
  EXPECT_EQ(Read(want), "one");
  EXPECT_EQ(Read(want + "-2"), "two");

  EXPECT_FALSE(SetAside(db, {}, at));  // nothing left to move
}

}  // namespace
}  // namespace skyvane
