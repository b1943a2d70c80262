// Segment names and the recording root's listing and path resolution, including paths that
// try to leave the root.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "recorder/manager.hpp"
#include "recorder/manager_test_support.hpp"
#include "recorder/naming.hpp"
#include "support/test_server.hpp"

namespace skyvane::recorder {
namespace {

namespace fs = std::filesystem;

SysTime LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SegmentNamingTest, Paths) {
  const SysTime t = LocalTime(2024, 5, 1, 20, 30, 0);
  struct Case {
    const char* name;
    std::string source, anchor, title;
    int index;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "douyin", "主播", "标题", 0, "douyin/主播/[20240501-203000][主播][标题].flv"},
      {"second", "douyin", "主播", "标题", 1, "douyin/主播/[20240501-203000][主播][标题]_seg002.flv"},
      {"tenth", "douyin", "主播", "标题", 9, "douyin/主播/[20240501-203000][主播][标题]_seg010.flv"},
      {"thousandth", "huya", "a", "b", 999, "huya/a/[20240501-203000][a][b]_seg1000.flv"},
      {"unsafe_anchor", "bilibili", "a/b:c", "t", 0, "bilibili/a_b_c/[20240501-203000][a_b_c][t].flv"},
      {"empty_title", "douyu", "x", "  ", 0, "douyu/x/[20240501-203000][x][live].flv"},
      {"empty_anchor", "", "", "t?", 0, "live/unknown/[20240501-203000][unknown][t_].flv"},
      {"dots_and_controls", "yy", " ..a\tb.. ", "\"q\"", 0, "yy/a_b/[20240501-203000][a_b][_q_].flv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SegmentRelPath(c.source, c.anchor, c.title, t, c.index), c.want) << c.name;
  }
}

TEST(SegmentNamingTest, LongNamesAreCutAtCharacters) {
  const SysTime t = LocalTime(2024, 5, 1, 20, 30, 0);
  // 70 CJK characters: the anchor keeps 60 of them (180 bytes).
  const std::string anchor70 = Repeat("播", 70);
  EXPECT_EQ(AnchorDir(anchor70), Repeat("播", 60));
  // The base "[stamp][60 CJK][title]" exceeds 150 bytes: cut to whole characters.
  std::string base = SegmentBaseName(anchor70, "标题", t);
  EXPECT_LE(base.size(), 150u);
  EXPECT_GT(base.size(), 147u);
  EXPECT_EQ(base, std::string(CutAtRune("[20240501-203000][" + Repeat("播", 60) + "][标题]", 150)));
  EXPECT_EQ(base, "[20240501-203000][" + Repeat("播", 44));  // 18 + 44*3 = 150 bytes
  std::string rel = SegmentRelPath("douyin", anchor70, "标题", t, 2);
  EXPECT_TRUE(rel.ends_with(base + "_seg003.flv")) << rel;
  // Short bases are kept whole.
  EXPECT_EQ(SegmentBaseName("a", "b", t), "[20240501-203000][a][b]");

  struct Cut {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const Cut cuts[] = {{"abc", 2, "ab"}, {"a播", 3, "a"}, {"a播", 4, "a播"}, {"播播", 5, "播"}, {"", 0, ""}};
  for (const auto& c : cuts) EXPECT_EQ(CutAtRune(c.in, c.max), c.want);
}

class RecordFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = Manager::NewManager(root_.string(), 0, resolver_.Func());
    ASSERT_TRUE(m);
    m_ = std::move(*m);
  }
  // Creates a file (and its directories) under the root with a modification time `age` seconds ago.
  void Put(const std::string& rel, std::string_view content = "data", int age = 0) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= age;
    tv[1] = tv[0];
    utimes(p.c_str(), tv);
  }
  std::vector<std::string> Listed(const std::string& prefix) {
    auto files = m_->ListVideos(prefix);
    EXPECT_TRUE(files) << files.error().Text();
    std::vector<std::string> out;
    if (files)
      for (const auto& f : *files) out.push_back(f.Path);
    return out;
  }

  testsupport::TempDir dir_;
  fs::path root_ = dir_.Path() / "records";
  testing::FakeResolver resolver_{"http://unused", {{}}};
  std::unique_ptr<Manager> m_;
};

TEST_F(RecordFilesTest, ListingPrefixesAndOrder) {
  Put("douyin/x/a.flv", "aaaa", 30);
  Put("douyin/y/b.MP4", "bb", 10);
  Put("douyin/x/c.FLV", "c", 20);
  Put("douyinfoo/a.flv", "d", 5);
  Put("douyin/x/d.ts", "e");
  Put("douyin/x/e.flv.part", "f");
  Put("top.mp4", "g", 40);
  fs::create_directories(root_ / "douyin" / "dir.flv");
  // A link is never listed, even when it points at a video inside the root.
  fs::create_symlink(root_ / "top.mp4", root_ / "douyin" / "link.mp4");

  EXPECT_EQ(Listed(""), (std::vector<std::string>{"douyinfoo/a.flv", "douyin/y/b.MP4", "douyin/x/c.FLV",
                                                  "douyin/x/a.flv", "top.mp4"}));
  EXPECT_EQ(Listed("douyin"), (std::vector<std::string>{"douyin/y/b.MP4", "douyin/x/c.FLV", "douyin/x/a.flv"}));
  EXPECT_EQ(Listed(" douyin/x/ "), (std::vector<std::string>{"douyin/x/c.FLV", "douyin/x/a.flv"}));
  EXPECT_EQ(Listed("douyin\\x"), (std::vector<std::string>{"douyin/x/c.FLV", "douyin/x/a.flv"}));
  EXPECT_EQ(Listed("douyin/./x/../y"), (std::vector<std::string>{"douyin/y/b.MP4"}));
  EXPECT_EQ(Listed("top.mp4"), (std::vector<std::string>{"top.mp4"}));
  EXPECT_TRUE(Listed("nothing").empty());

  auto files = m_->ListVideos("douyin/x");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->back().Size, 4);

  for (const std::string& bad : std::vector<std::string>{"..", "../x", ".", "a/../..", "/abs", "\\abs", "a/../../b"}) {
    auto r = m_->ListVideos(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error() == ErrBadPrefix) << bad;
    EXPECT_EQ(r.error().Text(), "非法目录前缀");
  }
}

TEST_F(RecordFilesTest, ResolvesOnlyFilesInsideTheRoot) {
  Put("a/b.flv");
  Put("a/c d.mp4");
  // Outside the root, reachable through links placed inside it.
  std::ofstream(dir_.Path() / "secret.flv") << "secret";
  fs::create_symlink(dir_.Path() / "secret.flv", root_ / "a" / "out.flv");
  fs::create_directories(dir_.Path() / "elsewhere");
  std::ofstream(dir_.Path() / "elsewhere" / "v.flv") << "v";
  fs::create_directory_symlink(dir_.Path() / "elsewhere", root_ / "linked");
  fs::create_symlink(root_ / "a" / "b.flv", root_ / "a" / "inside.flv");

  struct Ok {
    std::string rel, want;
  };
  for (const Ok& c : std::vector<Ok>{{"a/b.flv", "a/b.flv"}, {" a/./b.flv ", "a/b.flv"}, {"a/x/../b.flv", "a/b.flv"},
                                      {"a/c d.mp4", "a/c d.mp4"}, {"a/inside.flv", "a/inside.flv"}}) {
    auto p = m_->ResolveFile(c.rel);
    ASSERT_TRUE(p) << c.rel << ": " << p.error().Text();
    EXPECT_EQ(p->rel, c.want) << c.rel;
  }
  for (const std::string& bad : std::vector<std::string>{"", "  ", "..", "../x.flv", "a/../../x.flv", "../records/a/b.flv", "/etc/passwd",
                          (root_ / "a" / "b.flv").string(), "\\etc\\passwd", "..\\x.flv", "a/out.flv",
                          "linked/v.flv", ".", "a/.."}) {
    auto p = m_->ResolveFile(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_TRUE(p.error() == ErrBadPath) << bad << ": " << p.error().Text();
  }
  auto missing = m_->ResolveFile("a/none.flv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "stat a/none.flv: no such file or directory");
}

}  // namespace
}  // namespace skyvane::recorder
