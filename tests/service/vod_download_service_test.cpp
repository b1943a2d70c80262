// Download jobs: names, the one-job-per-address rule, sweeping by age, and file states.
#include <gtest/gtest.h>

#include <fstream>

#include "core/strings.hpp"
#include "fakes/fake_hls_server.hpp"
#include "service/vod_download_service.hpp"
#include "support/test_server.hpp"

using namespace skyvane;
using namespace skyvane::service;
using namespace std::chrono_literals;

namespace {

using SysClock = std::chrono::system_clock;

TEST(VodName, Sanitize) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto now = SysClock::from_time_t(std::mktime(&tm));

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "影";
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += "影";

  struct Case {
    std::string in, want;
  } cases[] = {
      {"a/b:c", "a_b_c.mp4"},
      {" 第1集 ", "第1集.mp4"},
      {"x\"*<>?\\|\t\x01y", "x_________y.mp4"},
      {" . . ", "影视_20240305_070809.mp4"},
      {"", "影视_20240305_070809.mp4"},
      {"..name..", "name.mp4"},
      {"movie.MP4", "movie.MP4"},
      {"movie.mp4.part", "movie.mp4.part.mp4"},
      {hundred, ninety + ".mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeVodName(c.in, now), c.want) << c.in;
}

TEST(VodName, JobIDs) {
  std::string a = newVodJobID(), b = newVodJobID();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

class VodDownloads : public ::testing::Test {
 protected:
  std::unique_ptr<VodDownloadService> Make() {
    VodDownloadOptions o;
    o.now = [this] { return SysClock::now() + shift_.load(); };
    auto s = VodDownloadService::NewVodDownloadService(dir_.Path().string(), o);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  // Polls until the job has left "running".
  model::VodDownloadInfo WaitDone(VodDownloadService& s, const std::string& id) {
    for (int i = 0; i < 3000; ++i) {
      auto info = s.Get(id);
      if (!info) return {};
      if (info->State != "running") return *info;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job " << id << " still running";
    return {};
  }

  testsupport::TempDir dir_;
  std::atomic<std::chrono::hours> shift_{0h};
  fakes::FakeHlsServer hls_;
  const fakes::HlsMedia& media_ = fakes::GenerateMedia({});
};

TEST_F(VodDownloads, DirectoryAndRefusedAddresses) {
  auto s = Make();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Dir(), dir_.Path() / "vod-download");
  EXPECT_TRUE(std::filesystem::is_directory(s->Dir()));
  for (std::string bad : {"", "ftp://h/x.m3u8", "http://", "  not a url "}) {
    auto r = s->Start(bad, "n");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Kind(), KindInvalidInput);
    EXPECT_EQ(r.error().Text(), "url 必须是合法的 http/https 链接");
  }
}

TEST_F(VodDownloads, SameAddressWhileRunningIsOneJob) {
  std::string url = hls_.PublishMedia("/a/", media_);
  hls_.Hold("/a/seg1.ts");
  auto s = Make();
  auto first = s->Start(" " + url + " ", "first");
  auto second = s->Start(url, "second");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(s->Get(*first)->Name, "first.mp4");

  auto early = s->File(*first);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Kind(), KindInvalidInput);
  EXPECT_EQ(early.error().Text(), "文件尚未下载完成");

  hls_.Release("/a/seg1.ts");
  auto done = WaitDone(*s, *first);
  EXPECT_EQ(done.State, "ok");
  EXPECT_EQ(done.Percent, 100);
  // Once finished, the same address makes a new job.
  auto third = s->Start(url, "third");
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
  WaitDone(*s, *third);
}

TEST_F(VodDownloads, FailedJobKeepsTheMessageAndNoFile) {
  auto s = Make();
  auto id = s->Start(hls_.URL("/missing/index.m3u8"), "x");
  ASSERT_TRUE(id);
  auto info = WaitDone(*s, *id);
  EXPECT_EQ(info.State, "error");
  EXPECT_EQ(info.Error, "下载播放列表失败（HTTP 404），请检查网络或稍后重试");
  EXPECT_TRUE(std::filesystem::is_empty(s->Dir()));
  auto f = s->File(*id);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "文件尚未下载完成");
  auto unknown = s->File("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Kind(), KindInvalidInput);
  EXPECT_EQ(unknown.error().Text(), "下载任务不存在或已过期，请重新下载");
}

TEST_F(VodDownloads, FinishedFileDeletedByHand) {
  std::string url = hls_.PublishMedia("/a/", media_);
  auto s = Make();
  auto id = s->Start(url, "");
  ASSERT_TRUE(id);
  ASSERT_EQ(WaitDone(*s, *id).State, "ok");
  auto f = s->File(*id);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path, s->Dir() / (*id + ".mp4"));
  EXPECT_TRUE(f->name.starts_with("影视_"));
  std::filesystem::remove(f->path);
  auto gone = s->File(*id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Kind(), KindUpstream);
  EXPECT_EQ(gone.error().Text(), "成品文件已被清理，请重新下载");
}

TEST_F(VodDownloads, OldFilesGoAtStartUp) {
  auto dir = dir_.Path() / "vod-download";
  std::filesystem::create_directories(dir);
  for (auto [name, age] : {std::pair{"old.mp4", 7h}, {"fresh.mp4", 5h}}) {
    std::ofstream(dir / name) << "x";
    std::filesystem::last_write_time(dir / name, std::filesystem::file_time_type::clock::now() - age);
  }
  auto s = Make();
  EXPECT_FALSE(std::filesystem::exists(dir / "old.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "fresh.mp4"));
}

TEST_F(VodDownloads, JobsFinishedLongAgoGoAfterTheNextSuccess) {
  std::string url = hls_.PublishMedia("/a/", media_);
  auto s = Make();
  auto old_job = s->Start(url, "old");
  ASSERT_TRUE(old_job);
  ASSERT_EQ(WaitDone(*s, *old_job).State, "ok");
  auto failed = s->Start(hls_.URL("/missing.m3u8"), "f");
  ASSERT_EQ(WaitDone(*s, *failed).State, "error");

  // Seven hours later: a failure sweeps nothing, a success sweeps both.
  shift_ = 7h;
  auto failed_again = s->Start(hls_.URL("/missing2.m3u8"), "f");
  WaitDone(*s, *failed_again);
  EXPECT_TRUE(s->Get(*old_job));
  auto next = s->Start(url, "next");
  ASSERT_EQ(WaitDone(*s, *next).State, "ok");
  EXPECT_FALSE(s->Get(*old_job));
  EXPECT_FALSE(s->Get(*failed));
  EXPECT_FALSE(std::filesystem::exists(s->Dir() / (*old_job + ".mp4")));
}

}  // namespace
