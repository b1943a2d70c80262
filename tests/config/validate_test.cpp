#include <gtest/gtest.h>

#include <functional>

#include "config/validate.hpp"

namespace skyvane::config {
namespace {

struct Case {
  const char* name;
  std::function<void(RuntimeConfig&)> input;   // applied to a valid baseline
  std::string error;                           // empty: must succeed
  std::function<void(RuntimeConfig&)> expect;  // applied to the baseline to get the result
};

void Noop(RuntimeConfig&) {}

TEST(ConfigValidate, NormalisesAndRejects) {
  const Case cases[] = {
      {"defaults pass", Noop, "", Noop},
      {"record 100 allowed", [](auto& r) { r.Record.MaxConcurrent = 100; }, "", [](auto& r) { r.Record.MaxConcurrent = 100; }},
      {"record 101", [](auto& r) { r.Record.MaxConcurrent = 101; }, "录制并发上限不能超过 100", nullptr},
      {"record -3", [](auto& r) { r.Record.MaxConcurrent = -3; }, "", [](auto& r) { r.Record.MaxConcurrent = 0; }},
      {"min free 1 TiB allowed", [](auto& r) { r.Record.MinFreeMB = 1 << 20; }, "",
       [](auto& r) { r.Record.MinFreeMB = 1 << 20; }},
      {"min free above 1 TiB", [](auto& r) { r.Record.MinFreeMB = (1 << 20) + 1; }, "录制磁盘最小剩余空间不能超过 1048576 MB",
       nullptr},
      {"min free -5", [](auto& r) { r.Record.MinFreeMB = -5; }, "", [](auto& r) { r.Record.MinFreeMB = 0; }},
      {"interval 5", [](auto& r) { r.Watch.Interval = 5; }, "", [](auto& r) { r.Watch.Interval = 10; }},
      {"interval 0", [](auto& r) { r.Watch.Interval = 0; }, "", [](auto& r) { r.Watch.Interval = 30; }},
      {"interval -9", [](auto& r) { r.Watch.Interval = -9; }, "", [](auto& r) { r.Watch.Interval = 30; }},
      {"interval 301", [](auto& r) { r.Watch.Interval = 301; }, "", [](auto& r) { r.Watch.Interval = 300; }},
      {"interval 45", [](auto& r) { r.Watch.Interval = 45; }, "", [](auto& r) { r.Watch.Interval = 45; }},
      {"max tasks 201", [](auto& r) { r.Watch.MaxTasks = 201; }, "监听任务上限不能超过 200", nullptr},
      {"max tasks 0", [](auto& r) { r.Watch.MaxTasks = 0; }, "", [](auto& r) { r.Watch.MaxTasks = 20; }},
      {"max tasks 200", [](auto& r) { r.Watch.MaxTasks = 200; }, "", [](auto& r) { r.Watch.MaxTasks = 200; }},
      {"convert 101", [](auto& r) { r.Convert.MaxConcurrent = 101; }, "转换并发上限不能超过 100", nullptr},
      {"convert -1", [](auto& r) { r.Convert.MaxConcurrent = -1; }, "", [](auto& r) { r.Convert.MaxConcurrent = 0; }},
      {"log entries", [](auto& r) { r.Log.MaxEntries = 1000001; }, "调用日志保留条数不能超过 1000000", nullptr},
      {"log entries -5", [](auto& r) { r.Log.MaxEntries = -5; }, "", [](auto& r) { r.Log.MaxEntries = 0; }},
      {"retention", [](auto& r) { r.Storage.RetentionDays = 3651; }, "自动清理保留天数不能超过 3650", nullptr},
      {"retention -1", [](auto& r) { r.Storage.RetentionDays = -1; }, "", [](auto& r) { r.Storage.RetentionDays = 0; }},
      {"fold a week and a second", [](auto& r) { r.Notify.FoldSeconds = 604801; }, "通知合并时间不能超过 604800 秒", nullptr},
      {"fold a week", [](auto& r) { r.Notify.FoldSeconds = 604800; }, "", [](auto& r) { r.Notify.FoldSeconds = 604800; }},
      {"vod concurrency 1", [](auto& r) { r.Vod.Concurrency = 1; }, "", [](auto& r) { r.Vod.Concurrency = 1; }},
      {"vod concurrency 32", [](auto& r) { r.Vod.Concurrency = 32; }, "", [](auto& r) { r.Vod.Concurrency = 32; }},
      {"vod concurrency 0", [](auto& r) { r.Vod.Concurrency = 0; }, "影视下载并发分片数必须在 1 到 32 之间", nullptr},
      {"vod concurrency 33", [](auto& r) { r.Vod.Concurrency = 33; }, "影视下载并发分片数必须在 1 到 32 之间", nullptr},
      {"vod concurrency -1", [](auto& r) { r.Vod.Concurrency = -1; }, "影视下载并发分片数必须在 1 到 32 之间", nullptr},
      {"vod catalogue trimmed",
       [](auto& r) { r.Vod = {.BaseURL = " https://vod.example/api.php?ac=list ", .APIID = " 7 ", .APIKey = " k\n", .Concurrency = 4}; },
       "", [](auto& r) { r.Vod = {.BaseURL = "https://vod.example/api.php?ac=list", .APIID = "7", .APIKey = "k", .Concurrency = 4}; }},
      {"vod address blank", [](auto& r) { r.Vod.BaseURL = "  "; r.Vod.APIKey = "k"; }, "", [](auto& r) { r.Vod.APIKey = "k"; }},
      {"vod address ftp", [](auto& r) { r.Vod.BaseURL = "ftp://vod.example/"; }, "资源站地址必须以 http:// 或 https:// 开头", nullptr},
      {"vod address no scheme", [](auto& r) { r.Vod.BaseURL = "vod.example/api.php"; }, "资源站地址格式无效", nullptr},
      {"vod address no host", [](auto& r) { r.Vod.BaseURL = "http:///api.php"; }, "资源站地址缺少主机名", nullptr},
      {"blank text fields",
       [](auto& r) {
         r.Douyin.Cookie = "  sid=1 \n";
         r.Douyin.TikHubKey = " ";
         r.Record.Dir = r.Watch.Dir = r.Watch.DanmakuDir = r.Plugin.FFMpegDir = r.Log.Dir = " \t";
       },
       "", [](auto& r) { r.Douyin.Cookie = "sid=1"; }},
      {"dirs trimmed", [](auto& r) { r.Record.Dir = " /data/rec "; }, "", [](auto& r) { r.Record.Dir = "/data/rec"; }},
      {"proxy trimmed", [](auto& r) { r.Proxy = " http://127.0.0.1:7890 "; }, "",
       [](auto& r) { r.Proxy = "http://127.0.0.1:7890"; }},
      {"proxy https upper case", [](auto& r) { r.Proxy = "HTTPS://user:pw@proxy.local"; }, "",
       [](auto& r) { r.Proxy = "HTTPS://user:pw@proxy.local"; }},
      {"proxy blank", [](auto& r) { r.Proxy = "   "; }, "", Noop},
      {"proxy socks", [](auto& r) { r.Proxy = "socks5://127.0.0.1:1080"; }, "代理地址必须以 http:// 或 https:// 开头", nullptr},
      {"proxy no scheme", [](auto& r) { r.Proxy = "proxy.local"; }, "代理地址必须以 http:// 或 https:// 开头", nullptr},
      {"proxy no host", [](auto& r) { r.Proxy = "http://"; }, "代理地址缺少主机名", nullptr},
      {"proxy port only", [](auto& r) { r.Proxy = "http://:8080"; }, "代理地址缺少主机名", nullptr},
      {"proxy path only", [](auto& r) { r.Proxy = "http:/x"; }, "代理地址缺少主机名", nullptr},
      {"proxy unparsable", [](auto& r) { r.Proxy = "http://[::1"; }, "代理地址格式无效: parse \"http://[::1\": invalid URL syntax", nullptr},
      {"proxy colon in first segment", [](auto& r) { r.Proxy = "127.0.0.1:7890"; }, "代理地址格式无效: parse \"127.0.0.1:7890\": invalid URL syntax", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RuntimeConfig rc = Defaults().Runtime();
    tc.input(rc);
    auto r = ValidateRuntime(rc);
    if (!tc.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Text().starts_with(tc.error)) << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    RuntimeConfig want = Defaults().Runtime();
    tc.expect(want);
    EXPECT_EQ(rc, want);
  }
}

TEST(ConfigValidate, StopsAtFirstRejection) {
  RuntimeConfig rc = Defaults().Runtime();
  rc.Record.MaxConcurrent = 500;
  rc.Watch.Interval = 5;
  rc.Log.Dir = "  ";
  auto r = ValidateRuntime(rc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "录制并发上限不能超过 100");
  EXPECT_EQ(rc.Watch.Interval, 5);  // later steps did not run
  EXPECT_EQ(rc.Log.Dir, "  ");
}

}  // namespace
}  // namespace skyvane::config
