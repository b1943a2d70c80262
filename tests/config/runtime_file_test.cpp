#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/file_io.hpp"
#include "config/runtime_file.hpp"
#include "config/config_test_support.hpp"

namespace skyvane::config {
namespace {

using testing::TempDir;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A predictable umask so the permission checks see the modes the code asks for.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

RuntimeConfig Sample() {
  RuntimeConfig rc = Defaults().Runtime();
  rc.Proxy = "http://127.0.0.1:7890";
  rc.Douyin.Cookie = "sessionid=abc; ttwid=\"1|x\"";
  rc.Watch.Interval = 45;
  rc.Storage.RetentionDays = 14;
  return rc;
}

TEST(ConfigRuntimeFile, SaveCreatesPrivateFileAtomically) {
  ScopedUmask umask(022);
  TempDir dir;
  std::string path = dir.Path("a/b/config.local.yaml");
  RuntimeConfig rc = Sample();
  auto r = SaveRuntime(path, rc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(ModeOf(dir.Path("a")), 0750u);
  EXPECT_EQ(ModeOf(dir.Path("a/b")), 0750u);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(PathExists(path + ".tmp"));
  auto back = LoadRuntime(path, RuntimeConfig{});
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, rc);

  // Replacing a wider-permission file leaves a 0600 one.
  ::chmod(path.c_str(), 0644);
  rc.Watch.Interval = 90;
  ASSERT_TRUE(SaveRuntime(" " + path + " ", rc).has_value());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(LoadRuntime(path, RuntimeConfig{})->Watch.Interval, 90);
}

TEST(ConfigRuntimeFile, SaveErrors) {
  TempDir dir;
  dir.Write("plainfile", "x");
  std::filesystem::create_directories(dir.Path("busy.yaml.tmp"));       // the temporary name is taken
  std::filesystem::create_directories(dir.Path("target.yaml/inside"));  // rename over a non-empty dir
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {" \t", "运行时配置文件路径为空"},
      {dir.Path("plainfile/sub/rc.yaml"), "创建运行时配置目录失败: mkdir " + dir.Path("plainfile") + ": not a directory"},
      {dir.Path("busy.yaml"), "写入运行时配置失败: open " + dir.Path("busy.yaml.tmp") + ": is a directory"},
      {dir.Path("target.yaml"), "更新运行时配置失败: rename " + dir.Path("target.yaml.tmp") + " " + dir.Path("target.yaml") + ": "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = SaveRuntime(tc.path, Sample());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with(tc.error)) << r.error().Text();
  }
  EXPECT_FALSE(PathExists(dir.Path("target.yaml.tmp")));
}

TEST(ConfigRuntimeFile, LoadOverBase) {
  TempDir dir;
  RuntimeConfig base = Sample();
  std::filesystem::create_directories(dir.Path("adir"));
  std::string partial = dir.Write("partial.yaml", "watch:\n  interval: 60\n");
  std::string broken = dir.Write("broken.yaml", "watch:\n  interval: 60\nrecord: {dir: x\n");

  EXPECT_EQ(*LoadRuntime("  ", base), base);
  EXPECT_EQ(*LoadRuntime(dir.Path("missing.yaml"), base), base);

  auto got = LoadRuntime(partial, base);
  ASSERT_TRUE(got.has_value());
  RuntimeConfig want = base;
  want.Watch.Interval = 60;
  EXPECT_EQ(*got, want);

  auto unreadable = LoadRuntime(dir.Path("adir"), base);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Text(), "read " + dir.Path("adir") + ": is a directory");

  auto bad = LoadRuntime(broken, base);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("yaml 解析失败: yaml: line ")) << bad.error().Text();
}

}  // namespace
}  // namespace skyvane::config
