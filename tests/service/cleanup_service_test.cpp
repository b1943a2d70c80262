// The storage cleanup on real directories and a real call log: which files and rows a run
// finds and deletes, what it never touches, the run guard and the daily task.
#include "service/cleanup_service.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "model/api_call_log.hpp"
#include "service/api_log_service.hpp"
#include "service/config_service.hpp"
#include "service/human_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace std::chrono_literals;
using service::StorageService;

namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

// Sets the modification time of `p` itself (a link, not its target).
void SetAge(const fs::path& p, std::chrono::hours age) {
  auto t = SysClock::now() - age;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void MakeFile(const fs::path& p, std::size_t size, std::chrono::hours age) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(size, 'x');
  SetAge(p, age);
}

constexpr auto kDay = std::chrono::hours(24);

class StorageCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    config::RuntimeConfig rc = config::Defaults().Runtime();
    rc.Record.Dir = Records().string();
    rc.Watch.DanmakuDir = Danmaku().string();
    Configure(rc);
    auto logs = service::APILogService::NewAPILogService((dir_.Path() / "logs").string(), 0);
    ASSERT_TRUE(logs) << logs.error().Text();
    logs_ = std::move(*logs);
  }

  void Configure(config::RuntimeConfig rc) {
    cfg_ = std::make_unique<service::ConfigService>((dir_.Path() / "config.local.yaml").string(), std::move(rc),
                                                    std::vector<std::string>{}, service::RuntimeSetters{});
  }
  std::unique_ptr<StorageService> Make(service::StorageOptions opts = {}) {
    return std::make_unique<StorageService>(cfg_.get(), logs_.get(), std::move(opts));
  }
  void AddLogRow(std::string id, std::chrono::hours age) {
    model::APICallLog row;
    row.ID = std::move(id);
    row.Method = "POST";
    row.Path = "/x";
    row.Status = 200;
    row.StartTime = SysClock::now() - age;
    logs_->Record(row);
  }

  fs::path Records() const { return dir_.Path() / "records"; }
  fs::path Danmaku() const { return dir_.Path() / "danmaku"; }

  testsupport::TempDir dir_;
  std::unique_ptr<service::ConfigService> cfg_;
  std::unique_ptr<service::APILogService> logs_;
};

TEST_F(StorageCleanup, DeletesExactlyTheExpiredFilesAndRows) {
  MakeFile(Records() / "douyin" / "a" / "old.flv", 100, 10 * kDay);
  MakeFile(Records() / "douyin" / "a" / "new.flv", 30, 6 * kDay);
  MakeFile(Records() / "top.mp4", 50, 8 * kDay);
  MakeFile(Danmaku() / "x" / "old.jsonl", 7, 30 * kDay);
  MakeFile(Danmaku() / "fresh.jsonl", 9, 0h);
  // Links to old things outside the roots, themselves old: neither counted nor followed.
  MakeFile(dir_.Path() / "outside" / "target.flv", 1000, 20 * kDay);
  MakeFile(dir_.Path() / "outside" / "sub" / "deep.flv", 1000, 20 * kDay);
  fs::create_symlink(dir_.Path() / "outside" / "target.flv", Records() / "link.flv");
  fs::create_directory_symlink(dir_.Path() / "outside" / "sub", Records() / "linkdir");
  SetAge(Records() / "link.flv", 20 * kDay);
  SetAge(Records() / "linkdir", 20 * kDay);
  // A dangling link and an old empty directory.
  fs::create_symlink(dir_.Path() / "missing.flv", Danmaku() / "dangling.jsonl");
  SetAge(Danmaku() / "dangling.jsonl", 20 * kDay);
  fs::create_directories(Records() / "empty");
  SetAge(Records() / "empty", 40 * kDay);
  for (int i = 0; i < 3; ++i) AddLogRow("old" + std::to_string(i), 8 * kDay);
  AddLogRow("new0", 1h);
  AddLogRow("new1", 6 * kDay);

  auto svc = Make();
  auto preview = svc->Preview(7);
  ASSERT_TRUE(preview) << preview.error().Text();
  EXPECT_EQ(preview->Days, 7);
  EXPECT_EQ(preview->Dirs, (std::vector<std::string>{Records().string(), Danmaku().string()}));
  EXPECT_EQ(preview->Files, 3);
  EXPECT_EQ(preview->Bytes, 157);
  EXPECT_EQ(preview->Logs, 3);
  EXPECT_EQ(preview->Errors, 0);
  EXPECT_TRUE(fs::exists(Records() / "top.mp4"));
  EXPECT_EQ(logs_->CountBefore(SysClock::now()), 5);

  auto done = svc->Cleanup(7);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Files, 3);
  EXPECT_EQ(done->Bytes, 157);
  EXPECT_EQ(done->Logs, 3);
  EXPECT_EQ(done->Errors, 0);
  for (const auto& gone : {Records() / "douyin" / "a" / "old.flv", Records() / "top.mp4", Danmaku() / "x" / "old.jsonl"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const auto& kept :
       {Records() / "douyin" / "a" / "new.flv", Danmaku() / "fresh.jsonl", Records() / "link.flv",
        Records() / "linkdir", Danmaku() / "dangling.jsonl", dir_.Path() / "outside" / "target.flv",
        dir_.Path() / "outside" / "sub" / "deep.flv", Records() / "empty", Records() / "douyin" / "a",
        Danmaku() / "x"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  EXPECT_EQ(logs_->CountBefore(SysClock::now()), 2);
  EXPECT_TRUE(logs_->Get("new1").has_value());

  auto again = svc->Cleanup(7);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Files, 0);
  EXPECT_EQ(again->Logs, 0);
}

TEST_F(StorageCleanup, DaysOutOfRangeAreRefused) {
  auto svc = Make();
  struct Case {
    std::int64_t days;
    const char* message;
  };
  for (const Case& tc : {Case{0, "保留天数至少为 1 天"}, Case{-3, "保留天数至少为 1 天"}, Case{3651, "保留天数不能超过 3650 天"}}) {
    for (bool preview : {true, false}) {
      auto r = preview ? svc->Preview(tc.days) : svc->Cleanup(tc.days);
      ASSERT_FALSE(r) << tc.days;
      EXPECT_EQ(r.error().Kind(), KindInvalidInput);
      EXPECT_EQ(r.error().Text(), tc.message);
    }
  }
  EXPECT_TRUE(svc->Preview(3650));
}

TEST_F(StorageCleanup, MissingRootIsListedAndEmptyOneLeftOut) {
  config::RuntimeConfig rc = config::Defaults().Runtime();
  rc.Record.Dir = (dir_.Path() / "nowhere").string();
  rc.Watch.DanmakuDir = "";
  Configure(rc);
  // A root that is itself a link is not walked either.
  MakeFile(dir_.Path() / "real" / "old.flv", 5, 9 * kDay);
  fs::create_directory_symlink(dir_.Path() / "real", dir_.Path() / "nowhere");
  auto r = Make()->Cleanup(1);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Dirs, (std::vector<std::string>{(dir_.Path() / "nowhere").string()}));
  EXPECT_EQ(r->Files, 0);
  EXPECT_TRUE(fs::exists(dir_.Path() / "real" / "old.flv"));
}

TEST_F(StorageCleanup, UndeletableFilesAreCountedAsErrors) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete from a read-only directory";
  MakeFile(Records() / "locked" / "old.flv", 10, 9 * kDay);
  MakeFile(Records() / "other.flv", 10, 9 * kDay);
  fs::permissions(Records() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = Make()->Cleanup(7);
  fs::permissions(Records() / "locked", fs::perms::owner_all);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Files, 2);
  EXPECT_EQ(r->Errors, 1);
  EXPECT_FALSE(fs::exists(Records() / "other.flv"));
}

TEST_F(StorageCleanup, AConcurrentRunIsRefused) {
  MakeFile(Records() / "old.flv", 10, 9 * kDay);
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  int runs = 0;
  auto svc = Make({.OnRunStart = [&] {
    if (++runs == 1) {
      entered.set_value();
      release_future.wait();
    }
  }});
  auto first = std::async(std::launch::async, [&] { return svc->Cleanup(7); });
  entered.get_future().wait();
  for (bool preview : {true, false}) {
    auto r = preview ? svc->Preview(7) : svc->Cleanup(7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
    EXPECT_EQ(r.error().Text(), "清理任务正在执行中，请稍候");
  }
  EXPECT_TRUE(fs::exists(Records() / "old.flv"));
  release.set_value();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Files, 1);
  // The guard is free again once the run has ended.
  EXPECT_TRUE(svc->Preview(7));
}

TEST_F(StorageCleanup, DailyTaskUsesTheConfiguredRetentionAndStops) {
  testsupport::LogCapture logs;
  MakeFile(Records() / "old.flv", 2048, 9 * kDay);
  config::RuntimeConfig rc = cfg_->Get().Config;
  rc.Storage.RetentionDays = 7;
  ASSERT_TRUE(cfg_->Update(rc));
  auto svc = Make({.FirstRunDelay = 1ms, .RunInterval = 24h});
  svc->StartAuto(Context::Background());
  const std::string want = "自动垃圾清理完成: 删除文件 1 个（2.00 KB），日志 0 条，失败 0 个";
  auto logged = [&] { return logs.Contains(want); };
  for (int i = 0; i < 500 && !logged(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(logged());
  EXPECT_FALSE(fs::exists(Records() / "old.flv"));
  // Shut-down ends the 24-hour wait instead of sitting it out.
  svc->Stop();
}

TEST(HumanBytes, Table) {
  struct Case {
    std::int64_t n;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {2048, "2.00 KB"},
      {1024 * 1024 - 1, "1024.00 KB"},  // rounds up in print, but is still below 1 MB
      {5LL * 1024 * 1024, "5.00 MB"},
      {3LL * 1024 * 1024 * 1024, "3.00 GB"},
      {1LL << 40, "1.00 TB"},
      {1LL << 52, "4096.00 TB"},  // TB is the last unit
  };
  for (const auto& tc : cases) EXPECT_EQ(service::HumanBytes(tc.n), tc.text) << tc.n;
}

TEST(DaysBefore, SameClockTimeEarlierCalendarDay) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_isdst = -1;
  auto now = SysClock::from_time_t(std::mktime(&tm)) + 250ms;
  auto back = service::DaysBefore(now, 2);
  std::time_t t = SysClock::to_time_t(std::chrono::floor<std::chrono::seconds>(back));
  std::tm out{};
  ::localtime_r(&t, &out);
  // Across the end of a leap February.
  EXPECT_EQ(out.tm_mon, 1);
  EXPECT_EQ(out.tm_mday, 28);
  EXPECT_EQ(out.tm_hour, 13);
  EXPECT_EQ(out.tm_min, 45);
  EXPECT_EQ(back - std::chrono::floor<std::chrono::seconds>(back), 250ms);
}

}  // namespace
