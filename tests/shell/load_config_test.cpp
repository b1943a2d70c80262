#include <gtest/gtest.h>

#include "config/config_test_support.hpp"
#include "shell/load_config.hpp"
#include "shortvideo/proxy.hpp"

namespace skyvane::shell {
namespace {

using config::testing::CleanEnv;
using config::testing::LogCapture;
using config::testing::TempDir;

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

class ShellLoadConfig : public ::testing::Test {
 protected:
  CleanEnv env;
  TempDir dir;
  LogCapture logs;
  std::string mainPath = dir.Path("config.yaml");
  std::string overlayPath = dir.Path("config.local.yaml");
};

TEST_F(ShellLoadConfig, InstallsProxyWithoutOverridingUserSettings) {
  dir.Write("config.yaml", "proxy: \" http://127.0.0.1:7890\"\n");
  dir.Write("config.local.yaml", "proxy: http://127.0.0.1:7890\n");
  env.Set("HTTPS_PROXY", "http://user-choice:3128");
  auto cfg = LoadConfig(mainPath, overlayPath);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(Env("HTTPS_PROXY"), "http://user-choice:3128");
  EXPECT_EQ(Env("HTTP_PROXY"), "http://127.0.0.1:7890");
  EXPECT_EQ(shortvideo::Proxy(), "http://127.0.0.1:7890");
}

TEST_F(ShellLoadConfig, EmptyVariablesCountAsUnset) {
  env.Set("PARSE_VIDEO_PROXY", "http://proxy.local:8080");
  env.Set("HTTPS_PROXY", "");
  auto cfg = LoadConfig(mainPath, overlayPath);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(Env("HTTPS_PROXY"), "http://proxy.local:8080");
  EXPECT_EQ(Env("HTTP_PROXY"), "http://proxy.local:8080");
}

TEST_F(ShellLoadConfig, NoProxyLeavesEnvironmentAlone) {
  auto cfg = LoadConfig(mainPath, overlayPath);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(Env("HTTPS_PROXY"), std::nullopt);
  EXPECT_EQ(Env("HTTP_PROXY"), std::nullopt);
  EXPECT_EQ(shortvideo::Proxy(), "");
}

TEST_F(ShellLoadConfig, RejectedProxyIsFatal) {
  env.Set("PARSE_VIDEO_PROXY", "http://[::1");
  auto cfg = LoadConfig(mainPath, overlayPath);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_TRUE(cfg.error().Text().starts_with("代理配置无效: parse \"http://[::1\": invalid URL syntax")) << cfg.error().Text();
  EXPECT_EQ(Env("HTTP_PROXY"), std::nullopt);
}

TEST_F(ShellLoadConfig, LoadErrorsPassThrough) {
  dir.Write("config.yaml", "proxy: [\n");
  auto cfg = LoadConfig(mainPath, overlayPath);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_TRUE(cfg.error().Text().starts_with("解析配置文件 " + mainPath + " 失败: ")) << cfg.error().Text();
}

}  // namespace
}  // namespace skyvane::shell
