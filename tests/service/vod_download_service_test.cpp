// Download jobs: names, the one-job-per-address rule, the line of waiting jobs and its cap,
// cancelling, sweeping by age and leftovers of earlier runs, and file states.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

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
  std::unique_ptr<VodDownloadService> Make(const std::function<void(VodDownloadOptions&)>& tweak = {}) {
    VodDownloadOptions o;
    o.now = [this] { return SysClock::now() + shift_.load(); };
    // Retries wait for nothing: a failing job fails at once.
    o.convert.retry.sleep = [](const Context& ctx, Clock::duration) { return !ctx.Done(); };
    if (tweak) tweak(o);
    auto s = VodDownloadService::NewVodDownloadService(dir_.Path().string(), o);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  // Polls until the job has left "queued" and "running".
  model::VodDownloadInfo WaitDone(VodDownloadService& s, const std::string& id) {
    for (int i = 0; i < 3000; ++i) {
      auto info = s.Get(id);
      if (!info) return {};
      if (info->State != "running" && info->State != "queued") return *info;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job " << id << " still running";
    return {};
  }

  // Polls until `what` holds (at most 30 s).
  static bool Eventually(const std::function<bool()>& what) {
    for (int i = 0; i < 3000; ++i) {
      if (what()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return what();
  }
  static int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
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

TEST_F(VodDownloads, JobsWaitInALineThatHasACap) {
  // Every job asks a host that does not answer until released.
  hls_.Hold("/held.m3u8");
  auto url = [&](int i) { return hls_.URL("/held.m3u8?n=" + std::to_string(i)); };
  auto s = Make([](VodDownloadOptions& o) {
    o.max_running = 1;
    o.max_queued = 2;
  });
  auto first = s->Start(url(1), "a");
  ASSERT_TRUE(first);
  ASSERT_TRUE(Eventually([&] { return s->Get(*first)->State == "running" && hls_.Hits("/held.m3u8") == 1; }));
  auto second = s->Start(url(2), "b");
  auto third = s->Start(url(3), "c");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(s->Get(*second)->State, "queued");
  EXPECT_EQ(s->Get(*second)->Percent, 0);
  // A waiting address is still one job.
  EXPECT_EQ(s->Start(url(2), "again").value_or(""), *second);

  auto refused = s->Start(url(4), "d");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrVodTooManyJobs));
  EXPECT_EQ(refused.error().Text(), "下载任务过多，请稍后再试");
  EXPECT_EQ(refused.error().Kind(), KindInvalidInput);

  // A job cancelled while waiting never runs, and frees its place in the line.
  auto cancelled = s->Cancel(*second);
  ASSERT_TRUE(cancelled) << cancelled.error().Text();
  EXPECT_EQ(cancelled->State, "canceled");
  EXPECT_EQ(cancelled->Error, "下载已取消");
  auto fourth = s->Start(url(4), "d");
  ASSERT_TRUE(fourth) << fourth.error().Text();

  // One at a time, in order: the playlist is missing, so each fails once it gets its turn.
  hls_.Release("/held.m3u8");
  for (const auto& id : {*first, *third, *fourth}) EXPECT_EQ(WaitDone(*s, id).State, "error") << id;
  EXPECT_EQ(s->Get(*second)->State, "canceled");
  std::vector<std::string> order;
  for (const auto& r : hls_.Requests()) {
    if (order.empty() || order.back() != r.target) order.push_back(r.target);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/held.m3u8?n=1", "/held.m3u8?n=3", "/held.m3u8?n=4"}));
}

TEST_F(VodDownloads, ManyJobsDoNotMeanManyThreads) {
  hls_.Hold("/held.m3u8");
  auto s = Make([](VodDownloadOptions& o) { o.max_running = 2; });
  const int before = Threads();
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    auto id = s->Start(hls_.URL("/held.m3u8?n=" + std::to_string(i)), "x");
    ASSERT_TRUE(id) << id.error().Text();
    ids.push_back(*id);
  }
  ASSERT_TRUE(Eventually([&] { return hls_.Hits("/held.m3u8") == 2; }));
  // Two workers and the origin's two connections, not one thread a job.
  EXPECT_LE(Threads() - before, 6);
  int queued = 0;
  for (const auto& id : ids) queued += s->Get(id)->State == "queued";
  EXPECT_EQ(queued, 58);
}

TEST_F(VodDownloads, CancelEndsARunningJobAndItsWorkFile) {
  std::string url = hls_.PublishMedia("/c/", media_);
  struct Case {
    std::string name;
    std::string held;  // where the host goes silent
    bool part;         // whether the job has its .part file by then
  } cases[] = {
      {"waiting for the playlist", "/c/index.m3u8", false},
      {"waiting for a segment", "/c/seg2.ts", true},
  };
  auto s = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls_.Hold(c.held);
    const int hits = hls_.Hits(c.held);
    auto id = s->Start(url, "x");
    ASSERT_TRUE(id);
    const auto part = s->Dir() / (*id + ".mp4.part");
    ASSERT_TRUE(Eventually([&] { return hls_.Hits(c.held) > hits; }));
    EXPECT_EQ(s->Get(*id)->State, "running");
    EXPECT_EQ(std::filesystem::exists(part), c.part);

    auto info = s->Cancel(*id);
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->State, "canceled");
    EXPECT_EQ(info->Error, "下载已取消");
    EXPECT_EQ(s->Get(*id)->State, "canceled");
    // The answer comes after the clean-up: nothing of the job is left.
    EXPECT_TRUE(std::filesystem::is_empty(s->Dir())) << c.name;
    EXPECT_EQ(s->File(*id).error().Text(), "文件尚未下载完成");
    // Cancelling again answers the same; the host was asked once, not retried.
    EXPECT_EQ(s->Cancel(*id)->State, "canceled");
    EXPECT_EQ(hls_.Hits(c.held), hits + 1);
    hls_.Release(c.held);
  }

  auto done = s->Start(url, "x");
  ASSERT_EQ(WaitDone(*s, *done).State, "ok");
  auto finished = s->Cancel(*done);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().Text(), "下载任务已结束，无法取消");
  EXPECT_EQ(s->Get(*done)->State, "ok");
  auto unknown = s->Cancel("0123456789abcdef");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(Is(unknown.error(), ErrVodJobUnknown));
}

TEST_F(VodDownloads, LeftoverWorkFilesGoAtStartUp) {
  auto dir = dir_.Path() / "vod-download";
  std::filesystem::create_directories(dir / "fedcba9876543210.mp4.part");
  auto write = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  // Left by jobs of an earlier run.
  for (auto name : {"0123456789abcdef.mp4.part", "v1712345678901234567.mp4.part"}) write(dir / name);
  // Not ours, or not a leftover: a finished file, other names, a directory, a link.
  std::vector<std::string> kept = {"0123456789abcdef.mp4", "notes.mp4.part", "0123456789ABCDEF.mp4.part",
                                   "0123456789abcdef.part", "fedcba9876543210.mp4.part", "aaaaaaaaaaaaaaaa.mp4.part"};
  for (const auto& name : kept) {
    if (name != "fedcba9876543210.mp4.part" && name != "aaaaaaaaaaaaaaaa.mp4.part") write(dir / name);
  }
  write(dir_.Path() / "target");
  std::filesystem::create_symlink(dir_.Path() / "target", dir / "aaaaaaaaaaaaaaaa.mp4.part");
  // Outside the download directory nothing is touched, whatever its name.
  write(dir_.Path() / "0123456789abcdef.mp4.part");

  auto s = Make();
  ASSERT_TRUE(s);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "target"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "0123456789abcdef.mp4.part"));
}

// What the download directory holds, by name.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(VodDownloads, FailedOrInterruptedDownloadIsContinued) {
  struct Case {
    std::string name;
    // Makes the first download stop after its first segments; answers the segment it
    // stopped at, which the second download asks for again.
    std::function<int(std::unique_ptr<VodDownloadService>&, const std::string& url)> stop;
    int stopped_hits;  // requests for that segment by the end
  } cases[] = {
      {"network gone longer than the retries",
       [&](std::unique_ptr<VodDownloadService>& s, const std::string& url) {
         hls_.FailFirst("/r0/seg3.ts", {503, 503, 503});
         auto id = s->Start(url, "film");
         EXPECT_EQ(WaitDone(*s, *id).State, "error");
         return 3;
       },
       4},
      {"program stopped mid-download",
       [&](std::unique_ptr<VodDownloadService>& s, const std::string& url) {
         hls_.Hold("/r1/seg4.ts");
         auto id = s->Start(url, "film");
         // Four segments are written and the fifth is on its way when the program stops.
         EXPECT_TRUE(Eventually([&] { return s->Get(*id)->Percent > 60; }));
         EXPECT_TRUE(Eventually([&] { return hls_.Hits("/r1/seg4.ts") == 1; }));
         s.reset();
         hls_.Release("/r1/seg4.ts");
         s = Make();
         return 4;
       },
       2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fmt::format("/r{}/", n++);
    std::string url = hls_.PublishMedia(dir, media_);
    auto s = Make();
    const int stopped = c.stop(s, url);
    // Only the fetched segments are left, in one directory; no work file, no MP4.
    auto left = Entries(s->Dir());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".resume")) << left[0];
    // Which segments the first run kept depends on how far the others got before it stopped
    // them; the second asks for exactly the rest, once each.
    std::vector<int> hits(6);
    std::vector<bool> kept(6);
    for (int i = 0; i < 6; ++i) {
      hits[i] = hls_.Hits(fmt::format("{}seg{}.ts", dir, i));
      kept[i] = std::filesystem::exists(s->Dir() / left[0] / fmt::format("{:06}.seg", i));
    }
    EXPECT_FALSE(kept[stopped]);

    auto id = s->Start(url, "film");
    ASSERT_TRUE(id);
    ASSERT_EQ(WaitDone(*s, *id).State, "ok");
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(hls_.Hits(fmt::format("{}seg{}.ts", dir, i)) - hits[i], kept[i] ? 0 : 1) << i;
    }
    EXPECT_EQ(hls_.Hits(fmt::format("{}seg{}.ts", dir, stopped)), c.stopped_hits);
    EXPECT_EQ(Entries(s->Dir()), std::vector<std::string>{*id + ".mp4"});
    std::filesystem::remove(s->Dir() / (*id + ".mp4"));
  }
}

TEST_F(VodDownloads, AnotherNameStartsFromNothing) {
  std::string url = hls_.PublishMedia("/n/", media_);
  hls_.FailFirst("/n/seg5.ts", {503, 503, 503});
  auto s = Make();
  EXPECT_EQ(WaitDone(*s, *s->Start(url, "one")).State, "error");
  std::vector<int> before(6);
  for (int i = 0; i < 6; ++i) before[i] = hls_.Hits(fmt::format("/n/seg{}.ts", i));
  auto id = s->Start(url, "two");
  ASSERT_EQ(WaitDone(*s, *id).State, "ok");
  // Every segment asked for again, whatever the first name had kept.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hls_.Hits(fmt::format("/n/seg{}.ts", i)) - before[i], 1) << i;
  // The first name's segments wait for a download of that name.
  EXPECT_EQ(Entries(s->Dir()).size(), 2u);
}

// A job started again without a name continues from what the last one kept, and failing
// downloads do not leave old segments behind until some download succeeds.
TEST_F(VodDownloads, UnnamedRetryContinuesAndFailuresSweepOldSegments) {
  auto stale = dir_.Path() / "vod-download" / "00000000000000aa.resume";
  std::filesystem::create_directories(stale);
  std::ofstream(stale / "000000.seg") << "x";
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - 7h);

  std::string url = hls_.PublishMedia("/u/", media_);
  hls_.FailFirst("/u/seg3.ts", {503, 503, 503});
  auto s = Make();
  auto first = s->Start(url, "");
  ASSERT_TRUE(first);
  ASSERT_EQ(WaitDone(*s, *first).State, "error");
  EXPECT_FALSE(std::filesystem::exists(stale));
  auto left = Entries(s->Dir());
  ASSERT_EQ(left.size(), 1u);
  std::vector<int> hits(6);
  std::vector<bool> kept(6);
  for (int i = 0; i < 6; ++i) {
    hits[i] = hls_.Hits(fmt::format("/u/seg{}.ts", i));
    kept[i] = std::filesystem::exists(s->Dir() / left[0] / fmt::format("{:06}.seg", i));
  }
  shift_ = 1h;  // another default name
  auto second = s->Start(url, "  ");
  ASSERT_TRUE(second);
  ASSERT_EQ(WaitDone(*s, *second).State, "ok");
  EXPECT_NE(s->Get(*first)->Name, s->Get(*second)->Name);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(hls_.Hits(fmt::format("/u/seg{}.ts", i)) - hits[i], kept[i] ? 0 : 1) << i;
  }
  EXPECT_EQ(Entries(s->Dir()), std::vector<std::string>{*second + ".mp4"});
}

}  // namespace
