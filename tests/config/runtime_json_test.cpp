#include <gtest/gtest.h>

#include "config/runtime_json.hpp"

namespace skyvane::config {
namespace {

TEST(ConfigJson, EncodesKeysInFieldOrder) {
  RuntimeConfig rc = Defaults().Runtime();
  rc.Proxy = "http://127.0.0.1:7890";
  rc.Douyin.Cookie = "a<b>&c";
  EXPECT_EQ(json::Encode(ToJson(rc)),
            R"({"proxy":"http://127.0.0.1:7890","douyin":{"cookie":"a\u003cb\u003e\u0026c","tikhub_key":""},)"
            R"("record":{"dir":"records","max_concurrent":5,"min_free_mb":1024},)"
            R"("watch":{"dir":"watch","danmaku_dir":"danmaku","interval":30,"max_tasks":20},)"
            R"("plugin":{"ffmpeg_dir":"plugin/ffmpeg"},"convert":{"max_concurrent":3},)"
            R"("log":{"dir":"logs","max_entries":5000},"storage":{"retention_days":0},)"
            R"("notify":{"fold_seconds":300,"channels":[]},)"
            R"("vod":{"base_url":"","api_id":"","apikey":"","concurrency":8}})");
}

TEST(ConfigJson, DecodeRoundTripAndZeroValues) {
  RuntimeConfig rc = Defaults().Runtime();
  rc.Douyin.TikHubKey = "key";
  rc.Storage.RetentionDays = -2;
  auto back = RuntimeFromJson(ToJson(rc));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, rc);

  struct Case {
    const char* json;
    RuntimeConfig want;
  };
  RuntimeConfig onlyInterval;
  onlyInterval.Watch.Interval = 60;
  RuntimeConfig onlyVodKey = onlyInterval;
  onlyVodKey.Vod.APIKey = "x";
  RuntimeConfig folded;
  folded.Proxy = "b";
  folded.Record.MaxConcurrent = 7;
  const Case cases[] = {
      {"{}", RuntimeConfig{}},
      {"null", RuntimeConfig{}},
      {R"({"watch":{"interval":60},"unknown":[1,2],"vod":{"apikey":"x"}})", onlyVodKey},
      {R"({"proxy":null,"douyin":null,"watch":{"interval":60,"dir":null}})", onlyInterval},
      // Keys match regardless of case; a repeated key takes its last value.
      {R"({"Proxy":"a","PROXY":"b","RECORD":{"Max_Concurrent":7}})", folded},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto v = json::Decode(tc.json);
    ASSERT_TRUE(v.has_value());
    auto got = RuntimeFromJson(*v);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, tc.want);
  }
}

TEST(ConfigJson, TypeMismatchIsAnError) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"record":{"max_concurrent":"5"}})", "json: cannot unmarshal string into field record.max_concurrent of type int"},
      {R"({"watch":{"interval":1.5}})", "json: cannot unmarshal number 1.5 into field watch.interval of type int"},
      {R"({"log":{"max_entries":18446744073709551615}})",
       "json: cannot unmarshal number 18446744073709551615 into field log.max_entries of type int"},
      {R"({"proxy":5})", "json: cannot unmarshal number 5 into field proxy of type string"},
      {R"({"douyin":{"cookie":{"a":1}}})", "json: cannot unmarshal object into field douyin.cookie of type string"},
      {R"({"storage":true})", "json: cannot unmarshal bool into field storage of type StorageConfig"},
      {R"([1])", "json: cannot unmarshal array into value of type RuntimeConfig"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto v = json::Decode(tc.json);
    ASSERT_TRUE(v.has_value());
    auto got = RuntimeFromJson(*v);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), tc.error);
  }
}

}  // namespace
}  // namespace skyvane::config
