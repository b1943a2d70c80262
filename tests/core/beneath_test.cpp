// Opening client paths beneath a root: links that stay inside are followed, anything that
// leads out (a link on the way or at the end, "..", an absolute path, a NUL byte) is refused,
// with the kernel's openat2 and with the walk that older kernels get alike.
#include "core/beneath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using beneath_internal::OpenBeneathWith;
using beneath_internal::Resolver;

std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

class Beneath : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "a");
    fs::create_directories(base() / "outdir");
    std::ofstream(base() / "outside.txt") << "outside";
    std::ofstream(base() / "outdir" / "secret.txt") << "secret";
    std::ofstream(root_ / "top.txt") << "top";
    std::ofstream(root_ / "a" / "b.txt") << "b";
    fs::create_symlink("b.txt", root_ / "a" / "in.txt");
    fs::create_symlink("../top.txt", root_ / "a" / "sib.txt");
    fs::create_symlink(root_ / "a" / "b.txt", root_ / "a" / "abs_in.txt");
    fs::create_directory_symlink("a", root_ / "alias");
    fs::create_symlink("../../outside.txt", root_ / "a" / "up.txt");
    fs::create_symlink(base() / "outside.txt", root_ / "abs_out.txt");
    fs::create_directory_symlink(base() / "outdir", root_ / "outlink");
    fs::create_directory_symlink("../outdir", root_ / "relout");
    // Leaves the root and comes back: still a way out while it is being resolved.
    fs::create_symlink("../root/top.txt", root_ / "roundtrip.txt");
    fs::create_symlink("/proc/self/root" + (base() / "outside.txt").string(), root_ / "magic.txt");
    fs::create_symlink("loop", root_ / "loop");
    fs::create_symlink("../../made.txt", root_ / "a" / "dangling");
  }

  const fs::path& base() const { return dir_.Path(); }
  auto Open(std::string_view rel, int flags = O_RDONLY, mode_t mode = 0) {
    return OpenBeneathWith(GetParam(), root_.string(), rel, flags, mode);
  }

  testsupport::TempDir dir_;
  fs::path root_ = dir_.Path() / "root";
};

TEST_P(Beneath, FollowsLinksInsideAndRefusesEveryWayOut) {
  constexpr int kRefused = -1;
  struct Case {
    std::string rel;
    std::string content;  // when it opens
    int err = 0;          // kRefused, or the errno
  } cases[] = {
      {"top.txt", "top"},
      {"a/b.txt", "b"},
      {"a/./b.txt", "b"},
      {"a\\b.txt", "b"},
      {"a/x/../b.txt", "b"},
      {"a/in.txt", "b"},
      {"a/sib.txt", "top"},
      {"a/abs_in.txt", "b"},
      {"alias/b.txt", "b"},
      {"alias/in.txt", "b"},
      {"a/up.txt", "", kRefused},
      {"abs_out.txt", "", kRefused},
      {"outlink/secret.txt", "", kRefused},
      {"relout/secret.txt", "", kRefused},
      {"roundtrip.txt", "", kRefused},
      {"magic.txt", "", kRefused},
      {std::string("top.txt\0.flv", 12), "", kRefused},
      {std::string("a/\0", 3), "", kRefused},
      {"../outside.txt", "", kRefused},
      {"a/../../outside.txt", "", kRefused},
      {(base() / "outside.txt").string(), "", kRefused},
      {"", "", kRefused},
      {".", "", kRefused},
      {"missing.txt", "", ENOENT},
      {"a/b.txt/x", "", ENOTDIR},
      {"loop", "", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto f = Open(c.rel);
    if (c.err == 0) {
      ASSERT_TRUE(f) << "refused=" << f.error().refused << " err=" << f.error().err;
      EXPECT_EQ(ReadAll(f->file.Get()), c.content);
      EXPECT_TRUE(S_ISREG(f->st.st_mode));
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().refused, c.err == kRefused);
      if (c.err != kRefused) EXPECT_EQ(f.error().err, c.err);
    }
  }
}

TEST_P(Beneath, DirectoryAndNameAreThePathsOwnEntry) {
  auto f = Open("alias/in.txt", O_PATH);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->rel, "alias/in.txt");
  EXPECT_EQ(f->name, "in.txt");
  // The entry itself (a link) in the directory the path names, not the file it leads to.
  struct stat st {};
  ASSERT_EQ(::fstatat(f->dir.Get(), f->name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string real_root = fs::canonical(root_).string();
  EXPECT_EQ(f->RealPath(), real_root + "/a/b.txt");
  EXPECT_EQ(f->EntryPath(), real_root + "/a/in.txt");

  // Removing through the directory's descriptor removes that entry and nothing else.
  ASSERT_EQ(::unlinkat(f->dir.Get(), f->name.c_str(), 0), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "a" / "in.txt")));
  EXPECT_TRUE(fs::exists(root_ / "a" / "b.txt"));
}

TEST_P(Beneath, CreatesOnlyInsideTheRoot) {
  auto made = Open("alias/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(made) << made.error().err;
  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "new.txt"));

  for (const char* rel : {"outlink/new.txt", "a/dangling"}) {
    SCOPED_TRACE(rel);
    auto f = Open(rel, O_WRONLY | O_CREAT, 0644);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().refused);
  }
  EXPECT_FALSE(fs::exists(base() / "outdir" / "new.txt"));
  EXPECT_FALSE(fs::exists(base() / "made.txt"));
}

TEST_P(Beneath, TheRootItselfMayBeALink) {
  fs::create_directory_symlink(root_, base() / "rootlink");
  auto f = OpenBeneathWith(GetParam(), (base() / "rootlink").string(), "a/abs_in.txt", O_RDONLY);
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAll(f->file.Get()), "b");
  auto out = OpenBeneathWith(GetParam(), (base() / "rootlink").string(), "a/up.txt", O_RDONLY);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().refused);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Beneath, ::testing::Values(Resolver::Kernel, Resolver::Walk),
                         [](const auto& info) { return info.param == Resolver::Kernel ? "Openat2" : "Walk"; });

}  // namespace
}  // namespace skyvane
