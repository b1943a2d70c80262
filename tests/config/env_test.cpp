#include <gtest/gtest.h>

#include "config/env.hpp"
#include "config/runtime_json.hpp"
#include "config/config_test_support.hpp"

namespace skyvane::config {
namespace {

using testing::CleanEnv;

// The JSON value at a dotted runtime key, or nullptr.
const json::value* At(const json::value& root, std::string_view key) {
  const json::value* cur = &root;
  while (!key.empty()) {
    auto dot = key.find('.');
    std::string_view part = key.substr(0, dot);
    if (!cur->is_object()) return nullptr;
    auto it = cur->get_object().find(part);
    if (it == cur->get_object().end()) return nullptr;
    cur = &it->value();
    key = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
  }
  return cur;
}

TEST(ConfigEnv, EachBindingDrivesItsRuntimeKey) {
  // Keeps the binding table and applyEnv in step: setting a bound variable must change
  // exactly the runtime key the table names.
  for (const auto& b : kEnvBindings) {
    SCOPED_TRACE(b.Env);
    CleanEnv env;
    json::value before = ToJson(Defaults().Runtime());
    const json::value* field = At(before, b.Key);
    ASSERT_NE(field, nullptr) << "binding names an unknown key";
    json::value expected = field->is_int64() ? json::value(std::int64_t{4242}) : json::value("from-env");
    env.Set(std::string(b.Env), field->is_int64() ? "4242" : "from-env");

    Config c = Defaults();
    ASSERT_TRUE(applyEnv(c).has_value());
    json::value want = before;
    *const_cast<json::value*>(At(want, b.Key)) = expected;
    EXPECT_EQ(json::Encode(ToJson(c.Runtime())), json::Encode(want));
  }
}

TEST(ConfigEnv, NonRuntimeVariables) {
  CleanEnv env;
  env.Set("PORT", "9001");
  env.Set("API_TOKEN", "tok");
  env.Set("SERVER_MODE", "release");
  env.Set("MEDIA_PROXY_ALLOW_PRIVATE", "1");
  env.Set("VOD_APIKEY", "");  // empty: no effect
  Config c = Defaults();
  c.Vod.APIKey = "kept";
  ASSERT_TRUE(applyEnv(c).has_value());
  EXPECT_EQ(c.Port, "9001");
  EXPECT_EQ(c.APIToken, "tok");
  EXPECT_EQ(c.ServerMode, "release");
  EXPECT_EQ(c.MediaProxyAllowPrivate, 1);
  EXPECT_EQ(c.Vod.APIKey, "kept");
}

TEST(ConfigEnv, IntegerVariablesMustBeDecimal) {
  const char* names[] = {"RECORD_MAX_CONCURRENT",  "WATCH_INTERVAL",  "WATCH_MAX_TASKS",
                         "CONVERT_MAX_CONCURRENT", "LOG_MAX_ENTRIES", "STORAGE_RETENTION_DAYS",
                         "MEDIA_PROXY_ALLOW_PRIVATE", "VOD_CONCURRENCY",
                         "RECORD_MIN_FREE_MB"};
  struct Value {
    const char* raw;
    const char* quoted;
  };
  const Value bad[] = {{" 5", "\" 5\""}, {"5s", "\"5s\""}, {"1.0", "\"1.0\""}, {"0x10", "\"0x10\""},
                       {"99999999999999999999", "\"99999999999999999999\""}, {"\t\"x\"", "\"\\t\\\"x\\\"\""}};
  for (const char* name : names) {
    for (const auto& v : bad) {
      SCOPED_TRACE(std::string(name) + "=" + v.raw);
      CleanEnv env;
      env.Set(name, v.raw);
      Config c = Defaults();
      auto r = applyEnv(c);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), std::string("环境变量 ") + name + " 不是合法整数: " + v.quoted);
    }
  }
  CleanEnv env;
  env.Set("LOG_MAX_ENTRIES", "-7");
  env.Set("WATCH_MAX_TASKS", "+0");
  Config c = Defaults();
  ASSERT_TRUE(applyEnv(c).has_value());
  EXPECT_EQ(c.Log.MaxEntries, -7);
  EXPECT_EQ(c.Watch.MaxTasks, 0);
}

TEST(ConfigEnv, LockedFieldsInTableOrder) {
  CleanEnv env;
  EXPECT_TRUE(EnvLockedFields().empty());
  env.Set("STORAGE_RETENTION_DAYS", "3");
  env.Set("WATCH_INTERVAL", "x");  // locked even when it would not parse
  env.Set("PARSE_VIDEO_PROXY", "http://p");
  env.Set("LOG_DIR", "");
  env.Set("PORT", "1");  // not a runtime key
  env.Set("VOD_APIKEY", "k");
  EXPECT_EQ(EnvLockedFields(),
            (std::vector<std::string>{"proxy", "watch.interval", "storage.retention_days", "vod.apikey"}));
}

}  // namespace
}  // namespace skyvane::config
