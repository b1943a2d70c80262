// The configuration routes on the real server: each live setting changes what the running
// services do without a restart, and refusals answer 400 / 4000.
#include "handler/config_handler.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "handler/live_test_parser.hpp"
#include "service/api_log_service.hpp"
#include "shortvideo/cookie.hpp"
#include "support/test_server.hpp"

namespace skyvane::handler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Headers;
using testsupport::HttpResponse;


class ConfigRoutes : public testsupport::AppServerTest {
 protected:
  void SetUp() override { StartApp(); }
  // The server goes first: its sessions and jobs still use the fakes below.
  void TearDown() override { server_.reset(); }

  json::object Data(const std::optional<HttpResponse>& r) {
    if (!r) {
      ADD_FAILURE() << "no response";
      return {};
    }
    auto v = r->Json();
    if (r->status != 200 || !v.is_object() || !v.as_object().contains("data")) {
      ADD_FAILURE() << r->status << " " << r->body;
      return {};
    }
    return v.at("data").as_object();
  }

  // What the settings form does: read the configuration, change a field, send it all back.
  json::object Update(const std::function<void(json::object&)>& change) {
    json::object cfg = Data(Do("GET", "/api/v1/config")).at("config").as_object();
    change(cfg);
    return Data(Do("POST", "/api/v1/config/update", kJSON, json::Encode(cfg)));
  }

  static std::string Strings(const json::value& v) {
    std::string out;
    for (const auto& s : v.as_array()) out += std::string(s.as_string()) + ";";
    return out;
  }

  void ExpectError(const std::optional<HttpResponse>& r, std::string_view message) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(r->Json().at("code").as_int64(), 4000);
    EXPECT_EQ(r->Json().at("message").as_string(), message);
  }
};

TEST_F(ConfigRoutes, GetShowsTheRuntimeConfiguration) {
  auto data = Data(Do("GET", "/api/v1/config"));
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.at("runtime_path").as_string(), (dir_.Path() / "config.local.yaml").string());
  EXPECT_TRUE(data.at("env_locked").is_array());
  const auto& cfg = data.at("config").as_object();
  std::string keys;
  for (const auto& kv : cfg) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys, "proxy,douyin,record,watch,plugin,convert,log,storage,notify,vod,");
  EXPECT_EQ(cfg.at("record").at("dir").as_string(), (dir_.Path() / "records").string());
}

TEST_F(ConfigRoutes, RecordLimitChangesAtOnce) {
  std::string err;
  const std::string& flv = fakes::SharedTestFLV(&err);
  ASSERT_FALSE(flv.empty()) << err;
  // Streams that send a little and then stay open: each session keeps its slot.
  fakes::FakeFlvServer origin(flv, "/live/stream.flv", fakes::FlvServeOptions{.stall_after = 4096});
  auto& parser = testsupport::LiveTestParser::Install();
  parser.SetStream([url = origin.URL()](const Context&, const std::string&) -> Result<live::StreamInfo> {
    return live::StreamInfo{url, url, "OD", {}};
  });

  auto data = Update([](json::object& c) { c["record"].as_object()["max_concurrent"] = 1; });
  EXPECT_EQ(Strings(data.at("applied")), "record.max_concurrent;");
  EXPECT_EQ(Data(Do("POST", "/api/v1/record/start?url=https://live.test.invalid/1")).at("status").as_string(),
            "recording");
  ExpectError(Do("POST", "/api/v1/record/start?url=https://live.test.invalid/2"),
              "录制并发数已达上限（当前上限 1），请先停止部分录制任务");

  Update([](json::object& c) { c["record"].as_object()["max_concurrent"] = 2; });
  EXPECT_FALSE(Data(Do("POST", "/api/v1/record/start?url=https://live.test.invalid/2")).empty());
  EXPECT_EQ(App().recordService->ActiveCount(), 2);
}

TEST_F(ConfigRoutes, ConvertLimitChangesAtOnce) {
  // ffmpeg blocks opening a pipe that nobody writes: each job keeps its slot until the
  // server shuts down and kills it.
  const fs::path live = dir_.Path() / "records" / "live";
  fs::create_directories(live);
  for (const char* name : {"a.flv", "b.flv"}) ASSERT_EQ(::mkfifo((live / name).c_str(), 0644), 0);

  auto data = Update([](json::object& c) { c["convert"].as_object()["max_concurrent"] = 1; });
  EXPECT_EQ(Strings(data.at("applied")), "convert.max_concurrent;");
  EXPECT_FALSE(Data(Do("POST", "/api/v1/convert/flv2mp4", kJSON, R"({"path":"live/a.flv"})")).empty());
  ExpectError(Do("POST", "/api/v1/convert/flv2mp4", kJSON, R"({"path":"live/b.flv"})"),
              "视频转换并发数已达上限（当前上限 1），请稍后再试");

  Update([](json::object& c) { c["convert"].as_object()["max_concurrent"] = 2; });
  EXPECT_FALSE(Data(Do("POST", "/api/v1/convert/flv2mp4", kJSON, R"({"path":"live/b.flv"})")).empty());
  EXPECT_EQ(App().convert->ActiveCount(), 2);
}

TEST_F(ConfigRoutes, LogCapacityTrimsAtOnce) {
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 10; ++i) {
    model::APICallLog row;
    row.ID = "old" + std::to_string(i);
    row.Method = "POST";
    row.Path = "/x";
    row.Status = 200;
    row.StartTime = now - std::chrono::minutes(20 - i);
    App().apiLogs->Record(row);
  }
  ASSERT_GE(testsupport::LogRows(App()).Total, 10);

  auto data = Update([](json::object& c) { c["log"].as_object()["max_entries"] = 3; });
  EXPECT_EQ(Strings(data.at("applied")), "log.max_entries;");
  auto rows = testsupport::LogRows(App());
  EXPECT_EQ(rows.Total, 3);
  for (const auto& row : rows.Logs) {
    // Only the newest rows stay (the update's own row may be among them).
    EXPECT_TRUE(row.ID == "old8" || row.ID == "old9" || row.ID.find("old") == std::string::npos) << row.ID;
  }
  // Later rows keep the table at the new capacity.
  ExpectError(Do("POST", "/api/v1/config/update", kJSON, "{bad"), "请求体不是合法 JSON: " + json::Decode("{bad").error().Text());
  EXPECT_EQ(testsupport::LogRows(App()).Total, 3);
}

TEST_F(ConfigRoutes, DouyinShareCookieChangesAtOnce) {
  if (shortvideo::DouyinCookieAtStart()) GTEST_SKIP() << "the share cookie variable is pinned in this environment";
  auto data = Update([](json::object& c) { c["douyin"].as_object()["cookie"] = " sessionid=changed "; });
  // The share-link parser's Douyin requests read this cookie on every parse.
  EXPECT_EQ(App().parser->DouyinCookie(), "sessionid=changed");
  EXPECT_EQ(Strings(data.at("applied")), "douyin.cookie;");
  EXPECT_EQ(Data(Do("GET", "/api/v1/config")).at("config").at("douyin").at("cookie").as_string(), "sessionid=changed");
  Update([](json::object& c) { c["douyin"].as_object()["cookie"] = ""; });
  EXPECT_EQ(App().parser->DouyinCookie(), "");
}

TEST_F(ConfigRoutes, WatchIntervalChangesAtOnce) {
  testsupport::LiveTestParser::Install();
  auto data = Update([](json::object& c) { c["watch"].as_object()["interval"] = 45; });
  EXPECT_EQ(Strings(data.at("applied")), "watch.interval;");
  // A task added without its own interval takes the new default.
  auto added = Data(Do("POST", "/api/v1/watch/add", kJSON, R"({"url":"https://live.test.invalid/w","record":false})"));
  EXPECT_EQ(added.at("interval").as_int64(), 45) << json::Encode(added);
}

TEST_F(ConfigRoutes, RefusalsAnswer4000AndChangeNothing) {
  const std::string overlay = (dir_.Path() / "config.local.yaml").string();
  ExpectError(Do("POST", "/api/v1/config/update", kJSON, R"({"record":{"max_concurrent":"5"}})"),
              "请求体不是合法 JSON: json: cannot unmarshal string into field record.max_concurrent of type int");
  ExpectError(Do("POST", "/api/v1/config/update", kJSON, R"({"storage":{"retention_days":3651}})"),
              "自动清理保留天数不能超过 3650");
  EXPECT_FALSE(fs::exists(overlay));
  EXPECT_EQ(App().recordService->MaxConcurrent(), 5);

  // A body with only the proxy resets everything else and lists the restart keys.
  auto r = Do("POST", "/api/v1/config/update", kJSON, R"({"proxy":"http://127.0.0.1:3128"})");
  auto data = Data(r);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(Strings(data.at("restart_required")), "proxy;record.dir;watch.dir;plugin.ffmpeg_dir;log.dir;");
  EXPECT_EQ(Strings(data.at("applied")), "record.max_concurrent;convert.max_concurrent;watch.danmaku_dir;log.max_entries;");
  EXPECT_EQ(App().recordService->MaxConcurrent(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(overlay.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace skyvane::handler
