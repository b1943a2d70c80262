#include <gtest/gtest.h>
#include <algorithm>

#include "config/config_template.hpp"
#include "config/file_io.hpp"
#include "config/load.hpp"
#include "config/yaml_codec.hpp"
#include "config/config_test_support.hpp"

namespace skyvane::config {
namespace {

using testing::CleanEnv;
using testing::LogCapture;
using testing::TempDir;

class ConfigLoad : public ::testing::Test {
 protected:
  CleanEnv env;
  TempDir dir;
  LogCapture logs;
  std::string mainPath = dir.Path("config.yaml");
  std::string overlayPath = dir.Path("config.local.yaml");
};

TEST_F(ConfigLoad, MissingFileUsesTemplate) {
  auto cfg = load(mainPath, overlayPath, configTemplate);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->ServerMode, "release");
  EXPECT_EQ(cfg->RuntimePath, overlayPath);
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{
                                 "配置文件 " + mainPath + " 不存在，已使用内置配置（可在 exe 同目录放置 config.yaml 覆盖）",
                                 "直播录制并发上限: 5",
                                 "监听任务: 目录 watch，弹幕目录 danmaku，默认间隔 30s，上限 20 个",
                                 "视频转换并发上限: 3",
                                 "接口调用日志目录: logs（保留上限 5000 条）",
                                 "未配置影视资源聚合接口（vod.base_url / vod.apikey 为空）",
                             }));
}

TEST_F(ConfigLoad, MissingFileWithoutUsableTemplate) {
  struct Case {
    std::string_view templ;
    std::string message;  // prefix of the first log line
  };
  const Case cases[] = {
      {{}, "配置文件 " + mainPath + " 不存在，使用默认配置与环境变量"},
      {"server_mode: release\nrecord: [", "内置配置解析失败，使用默认配置与环境变量: yaml: line "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.message);
    logs.Clear();
    auto cfg = load(mainPath, overlayPath, tc.templ);
    ASSERT_TRUE(cfg.has_value());
    Config want = Defaults();
    want.RuntimePath = overlayPath;
    EXPECT_EQ(*cfg, want);
    auto msgs = logs.Messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_TRUE(msgs.front().starts_with(tc.message)) << msgs.front();
  }
}

TEST_F(ConfigLoad, EmptyPathsSkipFiles) {
  auto cfg = load("", "  ", configTemplate);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(*cfg, Defaults());
  EXPECT_EQ(logs.Messages().front(), "直播录制并发上限: 5");
}

TEST_F(ConfigLoad, UnreadableOrMalformedMainFileIsFatal) {
  std::string malformed = dir.Write("bad.yaml", "port: 8099\nrecord:\n  dir: [unclosed\n");
  std::string wrongType = dir.Write("typed.yaml", "watch:\n  interval: soon\n");
  std::string directory = dir.Path("adir");
  std::filesystem::create_directories(directory);
  const std::pair<std::string, std::string> cases[] = {
      {malformed, "解析配置文件 " + malformed + " 失败: yaml 解析失败: yaml: line "},
      {wrongType, "解析配置文件 " + wrongType + " 失败: yaml 解析失败: line 2: field watch.interval: cannot unmarshal"},
      {directory, "解析配置文件 " + directory + " 失败: read " + directory + ": is a directory"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    auto cfg = load(path, overlayPath, configTemplate);  // a template never masks a broken file
    ASSERT_FALSE(cfg.has_value());
    EXPECT_TRUE(cfg.error().Text().starts_with(want)) << cfg.error().Text();
  }
}

TEST_F(ConfigLoad, LoadYAMLReportsReadErrorsUnchanged) {
  Config c = Defaults();
  auto r = loadYAML(mainPath, c);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_EQ(r.error().Text(), "open " + mainPath + ": no such file or directory");
}

TEST_F(ConfigLoad, OverlayReplacesOnlyItsKeys) {
  dir.Write("config.yaml", "port: \"9000\"\nwatch:\n  dir: w-main\n  max_tasks: 7\nrecord:\n  dir: r-main\n");
  dir.Write("config.local.yaml", "watch:\n  interval: 60\nport: \"1\"\n");
  auto cfg = load(mainPath, " " + overlayPath + " ", {});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->Watch, (WatchConfig{.Dir = "w-main", .DanmakuDir = "danmaku", .Interval = 60, .MaxTasks = 7}));
  EXPECT_EQ(cfg->Record.Dir, "r-main");
  EXPECT_EQ(cfg->Port, "9000");  // not a runtime key: the overlay cannot change it
  EXPECT_EQ(cfg->RuntimePath, overlayPath);
  auto msgs = logs.Messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "已加载配置文件: " + mainPath);
  EXPECT_EQ(msgs[1], "已应用运行时配置: " + overlayPath);
}

TEST_F(ConfigLoad, BadOverlayIgnoredAsWhole) {
  dir.Write("config.yaml", "proxy: http://main.local:1\n");
  const char* overlays[] = {
      "proxy: http://overlay.local:2\nwatch:\n  interval: [\n",
      "proxy: http://overlay.local:2\nrecord:\n  max_concurrent: lots\n",
  };
  for (const char* overlay : overlays) {
    SCOPED_TRACE(overlay);
    logs.Clear();
    dir.Write("config.local.yaml", overlay);
    auto cfg = load(mainPath, overlayPath, {});
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->Proxy, "http://main.local:1");
    EXPECT_EQ(cfg->Record.MaxConcurrent, 5);
    EXPECT_EQ(cfg->RuntimePath, overlayPath);
    auto msgs = logs.Messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_TRUE(msgs[1].starts_with("读取运行时配置 " + overlayPath + " 失败，已忽略: yaml 解析失败: ")) << msgs[1];
  }
}

TEST_F(ConfigLoad, VodSettingsCannotBeBlankedByFiles) {
  dir.Write("config.yaml", "vod:\n  base_url: \"\"\n  api_id: id-1\n  apikey: \"\"\n");
  auto cfg = load(mainPath, overlayPath, {});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Vod, (VodConfig{.BaseURL = std::string(kDefaultVodBaseURL), .APIID = "id-1",
                                 .APIKey = std::string(kDefaultVodAPIKey), .Concurrency = kDefaultVodConcurrency}));

  // The restore fills exactly the empty fields from the built-in values.
  const VodConfig builtin{.BaseURL = "http://builtin/api", .APIID = "b-id", .APIKey = "b-key"};
  const std::pair<VodConfig, VodConfig> cases[] = {
      {{}, builtin},
      {{.BaseURL = "http://mine/api", .APIID = "", .APIKey = "k"}, {.BaseURL = "http://mine/api", .APIID = "b-id", .APIKey = "k"}},
      {{.BaseURL = "", .APIID = "x", .APIKey = ""}, {.BaseURL = "http://builtin/api", .APIID = "x", .APIKey = "b-key"}},
  };
  for (const auto& [in, want] : cases) {
    VodConfig v = in;
    RestoreBuiltinVod(v, builtin);
    EXPECT_EQ(v, want);
  }
}

TEST_F(ConfigLoad, VodFromFileAndEnvironmentWithoutLoggingKey) {
  dir.Write("config.yaml", "vod:\n  base_url: http://vod.local/api\n  api_id: id-1\n  apikey: file-key\n");
  env.Set("VOD_BASE_URL", "");
  env.Set("VOD_APIKEY", "secret-env-key");
  auto cfg = load(mainPath, overlayPath, {});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Vod, (VodConfig{.BaseURL = "http://vod.local/api", .APIID = "id-1", .APIKey = "secret-env-key",
                                 .Concurrency = kDefaultVodConcurrency}));
  EXPECT_TRUE(logs.Contains("已接入全球影视资源聚合: http://vod.local/api（接口 ID id-1）"));
  for (const auto& m : logs.Messages()) {
    EXPECT_EQ(m.find("secret-env-key"), std::string::npos) << m;
    EXPECT_EQ(m.find("file-key"), std::string::npos) << m;
  }
}

TEST_F(ConfigLoad, VodConcurrencyFromEachLayerOutOfRangeTakesTheDefault) {
  struct Case {
    const char* file;     // vod.concurrency in config.yaml, or nullptr
    const char* overlay;  // in config.local.yaml, or nullptr
    const char* env;      // VOD_CONCURRENCY, or nullptr
    std::int64_t want;
    bool logged;  // the value was out of range and replaced
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 8, false},
      {"4", nullptr, nullptr, 4, false},
      {"4", "32", nullptr, 32, false},
      {"4", "6", "1", 1, false},
      {"0", nullptr, nullptr, 8, true},
      {nullptr, "33", nullptr, 8, true},
      {"4", nullptr, "-2", 8, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.want) + (tc.file ? std::string(" file ") + tc.file : "") +
                 (tc.overlay ? std::string(" overlay ") + tc.overlay : "") + (tc.env ? std::string(" env ") + tc.env : ""));
    CleanEnv scoped;
    logs.Clear();
    std::filesystem::remove(overlayPath);
    dir.Write("config.yaml", tc.file ? std::string("vod:\n  concurrency: ") + tc.file + "\n" : std::string("port: \"1\"\n"));
    if (tc.overlay) dir.Write("config.local.yaml", std::string("vod:\n  concurrency: ") + tc.overlay + "\n");
    if (tc.env) scoped.Set("VOD_CONCURRENCY", tc.env);
    auto cfg = load(mainPath, overlayPath, {});
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
    EXPECT_EQ(cfg->Vod.Concurrency, tc.want);
    bool logged = false;
    for (const auto& m : logs.Messages()) logged = logged || m.starts_with("vod.concurrency 应在 1 到 32 之间，已改用默认值 8");
    EXPECT_EQ(logged, tc.logged);
  }
}

TEST_F(ConfigLoad, EnvironmentIsTopLayer) {
  dir.Write("config.yaml", "record:\n  dir: from-file\n  max_concurrent: 2\nwatch:\n  dir: w-file\n");
  dir.Write("config.local.yaml", "record:\n  dir: from-overlay\n");
  env.Set("RECORD_DIR", "from-env");
  env.Set("RECORD_MAX_CONCURRENT", "+5");
  env.Set("WATCH_INTERVAL", "5");  // accepted as is: no clamping at start-up
  env.Set("WATCH_DIR", "");        // empty: no effect
  env.Set("SERVER_MODE", "test");
  auto cfg = load(mainPath, overlayPath, {});
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->Record, (RecordConfig{.Dir = "from-env", .MaxConcurrent = 5, .MinFreeMB = kDefaultRecordMinFreeMB}));
  EXPECT_EQ(cfg->Watch.Interval, 5);
  EXPECT_EQ(cfg->Watch.Dir, "w-file");
  EXPECT_EQ(cfg->ServerMode, "test");
}

TEST_F(ConfigLoad, BadIntegerVariableIsFatal) {
  env.Set("RECORD_MAX_CONCURRENT", " 5");
  auto cfg = load(mainPath, overlayPath, configTemplate);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Text(), "环境变量 RECORD_MAX_CONCURRENT 不是合法整数: \" 5\"");
}

TEST_F(ConfigLoad, SummaryReflectsSettings) {
  dir.Write("config.yaml",
            "proxy: http://127.0.0.1:7890\napi_token: t0k\ndouyin:\n  tikhub_key: th\nrecord:\n  max_concurrent: 0\n"
            "watch:\n  max_tasks: 0\nconvert:\n  max_concurrent: -1\nlog:\n  dir: /var/log/sv\n  max_entries: 0\n");
  auto cfg = load(mainPath, overlayPath, {});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{
                                 "已加载配置文件: " + mainPath,
                                 "解析请求将通过代理发送: http://127.0.0.1:7890",
                                 "已开启接口鉴权，请通过 Authorization: Bearer <token> 或 ?token=<token> 访问",
                                 "抖音直播弹幕将使用 TikHub 在线签名",
                                 "直播录制并发上限: 不限制",
                                 "视频转换并发上限: 不限制",
                                 "接口调用日志目录: /var/log/sv（不限制保留条数）",
                                 "未配置影视资源聚合接口（vod.base_url / vod.apikey 为空）",
                             }));
}

TEST_F(ConfigLoad, SummaryNeverShowsProxyPassword) {
  dir.Write("config.yaml", "proxy: http://alice:s3cret@127.0.0.1:7890\n");
  auto cfg = load(mainPath, overlayPath, {});
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Proxy, "http://alice:s3cret@127.0.0.1:7890");  // the setting itself is kept
  auto msgs = logs.Messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "解析请求将通过代理发送: http://alice:xxxxx@127.0.0.1:7890"), msgs.end());
  for (const auto& m : msgs) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
}

}  // namespace
}  // namespace skyvane::config
