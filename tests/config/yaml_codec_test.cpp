#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <yaml-cpp/yaml.h>

#include "config/config_template.hpp"
#include "config/yaml_codec.hpp"

namespace skyvane::config {
namespace {

struct DecodeCase {
  const char* name;
  const char* yaml;
  std::function<void(Config&)> expect;  // applied to Defaults() to build the expected record
};

TEST(ConfigYaml, DecodeOverlaysPresentKeysOnly) {
  const DecodeCase cases[] = {
      {"empty document", "", [](Config&) {}},
      {"comments only", "# nothing\n", [](Config&) {}},
      {"nested key keeps siblings", "watch:\n  interval: 60\n", [](Config& c) { c.Watch.Interval = 60; }},
      {"unknown keys ignored", "foo: 1\nwatch:\n  bar: [1, 2]\nruntime_path: x\n", [](Config&) {}},
      {"integer scalar into string field", "port: 9000\n", [](Config& c) { c.Port = "9000"; }},
      {"null keeps value", "record:\n  dir:\ndouyin:\nlog: ~\n", [](Config&) {}},
      {"quoted empty string replaces", "server_mode: \"\"\n", [](Config& c) { c.ServerMode = ""; }},
      {"signed and prefixed integers", "record:\n  max_concurrent: +7\nconvert:\n  max_concurrent: 0x10\nlog:\n  max_entries: -1\n",
       [](Config& c) {
         c.Record.MaxConcurrent = 7;
         c.Convert.MaxConcurrent = 16;
         c.Log.MaxEntries = -1;
       }},
      {"explicit int tag", "watch:\n  max_tasks: !!int 9\n", [](Config& c) { c.Watch.MaxTasks = 9; }},
      {"vod section", "vod:\n  base_url: http://vod.local/api\n  apikey: k\n",
       [](Config& c) {
         c.Vod.BaseURL = "http://vod.local/api";
         c.Vod.APIKey = "k";
       }},
      {"flow mapping and unicode", "douyin: {cookie: \"a=1; b=中文\"}\n", [](Config& c) { c.Douyin.Cookie = "a=1; b=中文"; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config got = Defaults();
    auto r = DecodeYAML(tc.yaml, got);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    Config want = Defaults();
    tc.expect(want);
    EXPECT_EQ(got, want);
  }
}

TEST(ConfigYaml, DecodeErrorsLeaveRecordUntouched) {
  struct Case {
    const char* yaml;
    const char* error;  // expected text (prefix match)
  };
  const Case cases[] = {
      {"record:\n  max_concurrent: abc\n", "line 2: field record.max_concurrent: cannot unmarshal !!str `abc` into int"},
      {"record:\n  max_concurrent: 1.5\n", "line 2: field record.max_concurrent: cannot unmarshal !!float `1.5` into int"},
      {"watch:\n  interval: '5'\n", "line 2: field watch.interval: cannot unmarshal !!str `5` into int"},
      {"watch:\n  interval: 99999999999999999999\n", "line 2: field watch.interval: cannot unmarshal !!float `99999999999999999999` into int"},
      {"douyin: 5\n", "line 1: field douyin: cannot unmarshal !!int `5` into DouyinConfig"},
      {"port: [1]\n", "line 1: field port: cannot unmarshal !!seq into string"},
      {"just text\n", "line 1: cannot unmarshal !!str `just text` into Config"},
      {"port: 1\nport: 2\n", "line 2: mapping key \"port\" already defined at line 1"},
      {"watch: [1\n", "yaml: line "},
      // The valid key before the bad one must not be applied either.
      {"proxy: http://p.local\nrecord:\n  dir: elsewhere\n  max_concurrent: lots\n",
       "line 4: field record.max_concurrent: cannot unmarshal !!str `lots` into int"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    Config got = Defaults();
    auto r = DecodeYAML(tc.yaml, got);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with(tc.error)) << r.error().Text();
    EXPECT_EQ(got, Defaults());
  }
}

TEST(ConfigYaml, RuntimeRoundTripKeepsEveryKeyInOrder) {
  RuntimeConfig rc;
  rc.Proxy = "http://user:p@ss@127.0.0.1:7890";
  rc.Douyin = {.Cookie = "ttwid=1|abc; odin_tt=\"q\"\n中文: yes", .TikHubKey = " ~ "};
  rc.Record = {.Dir = "123", .MaxConcurrent = -4};
  rc.Watch = {.Dir = "true", .DanmakuDir = "", .Interval = 9223372036854775807, .MaxTasks = 0};
  rc.Plugin = {.FFMpegDir = "C:\\ffmpeg\\bin"};
  rc.Convert = {.MaxConcurrent = 3};
  rc.Log = {.Dir = "- logs", .MaxEntries = 5000};
  rc.Storage = {.RetentionDays = 30};
  rc.Vod = {.BaseURL = "https://vod.example/api.php?ac=list&t=1", .APIID = "007", .APIKey = "k: #1", .Concurrency = 4};

  auto text = EncodeYAML(rc);
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  RuntimeConfig back;
  auto r = DecodeYAML(*text, back);
  ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << *text;
  EXPECT_EQ(back, rc) << *text;

  YAML::Node doc = YAML::Load(*text);
  std::vector<std::string> top;
  for (const auto& kv : doc) top.push_back(kv.first.Scalar());
  EXPECT_EQ(top, (std::vector<std::string>{"proxy", "douyin", "record", "watch", "plugin", "convert", "log", "storage",
                                                "notify", "vod"}));
  std::vector<std::string> watch;
  for (const auto& kv : doc["watch"]) watch.push_back(kv.first.Scalar());
  EXPECT_EQ(watch, (std::vector<std::string>{"dir", "danmaku_dir", "interval", "max_tasks"}));
  std::vector<std::string> vod;
  for (const auto& kv : doc["vod"]) vod.push_back(kv.first.Scalar());
  EXPECT_EQ(vod, (std::vector<std::string>{"base_url", "api_id", "apikey", "concurrency"}));
}

TEST(ConfigYaml, TemplateHoldsEveryFileKeyWithDefaults) {
  Config got;  // zero record: every non-zero value below must come from the template
  auto r = DecodeYAML(configTemplate, got);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Config want = Defaults();
  want.ServerMode = "release";
  EXPECT_EQ(got, want);

  // Keys with empty defaults are present too; storage is left out.
  YAML::Node doc = YAML::Load(std::string(configTemplate));
  std::vector<std::string> keys;
  for (const auto& kv : doc) {
    std::string k = kv.first.Scalar();
    if (kv.second.IsMap()) {
      for (const auto& sub : kv.second) keys.push_back(k + "." + sub.first.Scalar());
    } else {
      keys.push_back(k);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "port", "proxy", "api_token", "server_mode", "media_proxy_allow_private", "douyin.cookie", "douyin.tikhub_key", "record.dir",
                      "record.max_concurrent", "record.min_free_mb", "watch.dir", "watch.danmaku_dir", "watch.interval", "watch.max_tasks",
                      "plugin.ffmpeg_dir", "convert.max_concurrent", "log.dir", "log.max_entries",
                      "notify.fold_seconds", "notify.channels", "vod.base_url", "vod.api_id", "vod.apikey",
                      "vod.concurrency"}));
  for (const char* needle : {"config.local.yaml", "0600", "4000", "CONFIG_FILE", "VOD_BASE_URL", "VOD_API_ID",
                             "VOD_APIKEY", "VOD_CONCURRENCY", "RECORD_MIN_FREE_MB"}) {
    EXPECT_NE(configTemplate.find(needle), std::string_view::npos) << needle;
  }
}

}  // namespace
}  // namespace skyvane::config
