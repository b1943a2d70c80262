// The storage cleanup routes on the real server: parameter checks, the configured retention
// as the default, and a run over the configured directories.
#include "handler/cleanup_handler.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/test_server.hpp"

namespace skyvane::handler {
namespace {

namespace fs = std::filesystem;
using testsupport::Headers;
using testsupport::HttpResponse;

// What every real client sends with a JSON body.

class CleanupRoutes : public testsupport::AppServerTest {
 protected:
  void SetUp() override { StartApp(); }

  void ExpectError(const std::optional<HttpResponse>& r, std::string_view message) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(r->Json().at("code").as_int64(), 4000);
    EXPECT_EQ(r->Json().at("message").as_string(), message);
  }
  json::object Data(const std::optional<HttpResponse>& r) {
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no response");
    if (!r || r->status != 200) return {};
    return r->Json().at("data").as_object();
  }
};

// The recording disk's space, and its floor following the settings as they are saved.
TEST_F(CleanupRoutes, RecordingDiskSpace) {
  auto space = [&] { return Data(Do("GET", "/api/v1/storage")); };
  auto first = space();
  ASSERT_FALSE(first.empty());
  struct statvfs st{};
  ASSERT_EQ(::statvfs((dir_.Path() / "records").c_str(), &st), 0);
  EXPECT_EQ(first.at("total_bytes").as_int64(), static_cast<std::int64_t>(st.f_blocks * st.f_frsize));
  EXPECT_GT(first.at("free_bytes").as_int64(), 0);
  EXPECT_LE(first.at("free_bytes").as_int64(), first.at("total_bytes").as_int64());
  EXPECT_EQ(first.at("min_free_bytes").as_int64(), 0);  // the tests' configuration turns the check off

  json::object cfg = Data(Do("GET", "/api/v1/config")).at("config").as_object();
  cfg["record"].as_object()["min_free_mb"] = 3;
  auto saved = Data(Do("POST", "/api/v1/config/update", kJSON, json::Encode(cfg)));
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(json::Encode(saved.at("applied")), R"(["record.min_free_mb"])");
  EXPECT_EQ(space().at("min_free_bytes").as_int64(), 3 * 1024 * 1024);

  cfg["record"].as_object()["min_free_mb"] = (1 << 20) + 1;
  ExpectError(Do("POST", "/api/v1/config/update", kJSON, json::Encode(cfg)), "录制磁盘最小剩余空间不能超过 1048576 MB");
  EXPECT_EQ(space().at("min_free_bytes").as_int64(), 3 * 1024 * 1024);
}

TEST_F(CleanupRoutes, ParameterChecks) {
  ExpectError(Do("GET", "/api/v1/storage/cleanup/preview"), "缺少 days 查询参数");
  ExpectError(Do("GET", "/api/v1/storage/cleanup/preview?days="), "缺少 days 查询参数");
  ExpectError(Do("GET", "/api/v1/storage/cleanup/preview?days=abc"), "days 必须是整数");
  ExpectError(Do("GET", "/api/v1/storage/cleanup/preview?days=0"), "保留天数至少为 1 天");
  ExpectError(Do("POST", "/api/v1/storage/cleanup", {{"Content-Type", "application/json"}}, R"({"days":4000})"),
              "保留天数不能超过 3650 天");
  // No body, or one that does not decode, means the configured retention, which is 0 here.
  ExpectError(Do("POST", "/api/v1/storage/cleanup"), "保留天数至少为 1 天");
  ExpectError(Do("POST", "/api/v1/storage/cleanup", kJSON, R"({"days":"7"})"), "保留天数至少为 1 天");
  ExpectError(Do("POST", "/api/v1/storage/cleanup", kJSON, R"({"days":-1})"), "保留天数至少为 1 天");
}

TEST_F(CleanupRoutes, RunsOverTheConfiguredDirectories) {
  const fs::path old_file = dir_.Path() / "records" / "a" / "old.flv";
  fs::create_directories(old_file.parent_path());
  std::ofstream(old_file) << "0123456789";
  const timespec old_time[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};  // 2001
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), old_time, 0), 0);

  auto preview = Data(Do("GET", "/api/v1/storage/cleanup/preview?days=7"));
  ASSERT_FALSE(preview.empty());
  std::string keys;
  for (const auto& kv : preview) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys, "days,dirs,files,bytes,logs,errors,");
  EXPECT_EQ(json::Encode(preview.at("dirs")),
            json::Encode(json::array{(dir_.Path() / "records").string(), (dir_.Path() / "danmaku").string()}));
  EXPECT_EQ(preview.at("files").as_int64(), 1);
  EXPECT_EQ(preview.at("bytes").as_int64(), 10);
  EXPECT_TRUE(fs::exists(old_file));

  // The configured retention is the default for a POST without days.
  auto cfg = Data(Do("GET", "/api/v1/config")).at("config").as_object();
  cfg["storage"].as_object()["retention_days"] = 30;
  ASSERT_FALSE(Data(Do("POST", "/api/v1/config/update", kJSON, json::Encode(cfg))).empty());
  auto done = Data(Do("POST", "/api/v1/storage/cleanup"));
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.at("days").as_int64(), 30);
  EXPECT_EQ(done.at("files").as_int64(), 1);
  EXPECT_EQ(done.at("errors").as_int64(), 0);
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::is_directory(old_file.parent_path()));
}

}  // namespace
}  // namespace skyvane::handler
