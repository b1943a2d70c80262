// The downloader with several segments in flight: the muxer sees them in playlist order
// whatever order they arrive in, the window bounds how far ahead it fetches, a failure or a
// cancellation stops everything and leaves nothing, and a download that failed can be
// continued from the segments it had fetched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "hlsdl/hlsdl_test_support.hpp"
#include "hlsdl/load.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;
using namespace skyvane::hlsdl::testing;
using namespace std::chrono_literals;

namespace {

constexpr fakes::Key16 kWindowKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `cond` for up to 20 s: the fake answers on threads of its own.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class HlsWindow : public HlsFixture {
 protected:
  const fakes::HlsMedia& media_ = fakes::GenerateMedia({});

  // Every picture once, in decoding order, and the file decodes.
  static void ExpectWhole(const std::filesystem::path& out, std::size_t pictures, double seconds) {
    Probe p = ProbeFile(out);
    EXPECT_TRUE(p.decodes) << p.errors;
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_NEAR(p.duration, seconds, 0.5);
    auto streams = PacketTimes(out);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].dts.size(), pictures);
    EXPECT_TRUE(std::is_sorted(streams[0].dts.begin(), streams[0].dts.end()));
  }
};

TEST_F(HlsWindow, ManyTinySegmentsOverASlowLink) {
  const auto& tiny = fakes::GenerateMedia({.seconds = 40, .segment_seconds = 0.2, .gop = 5});
  ASSERT_GE(tiny.segments.size(), 190u);
  server_.SetLatency(20ms);
  server_.SetRate(32 << 10);
  std::string url = server_.PublishMedia("/many/", tiny);
  auto r = Run(url, out_);
  ASSERT_TRUE(r) << r.error().Text();
  ExpectWhole(out_, 1000, 40.0);
  for (std::size_t i = 0; i < tiny.segments.size(); ++i) EXPECT_EQ(server_.Hits(fmt::format("/many/seg{}.ts", i)), 1) << i;
  // Requests overlapped, and never more of them than the window.
  EXPECT_GT(server_.MaxInFlight(), 1);
  EXPECT_LE(server_.MaxInFlight(), kDefaultConcurrency);
  EXPECT_EQ(progress_.size(), tiny.segments.size() + 2);
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_EQ(Files(), std::vector<std::string>{"video.mp4"});
}

// With every segment held at the origin, exactly the window's worth of requests is waiting
// there at once, and no more ever are, whatever the setting.
TEST_F(HlsWindow, RequestsInFlightNeverExceedTheConcurrency) {
  for (int concurrency : {1, 3, 5}) {
    SCOPED_TRACE(concurrency);
    fakes::FakeHlsServer server;
    const std::string dir = fmt::format("/w{}/", concurrency);
    std::string url = server.PublishMedia(dir, media_);
    const int n = static_cast<int>(media_.segments.size());
    ASSERT_GT(n, concurrency);
    for (int i = 0; i < n; ++i) server.Hold(fmt::format("{}seg{}.ts", dir, i));
    ConvertOptions o = Options();
    o.concurrency = concurrency;
    const auto out = dir_.Path() / fmt::format("w{}.mp4", concurrency);
    auto done = std::async(std::launch::async, [&] { return Convert(Context::Background(), url, out, nullptr, o); });
    EXPECT_TRUE(Eventually([&] { return server.MaxInFlight() == concurrency; })) << server.MaxInFlight();
    // The first segment is still held, so nothing beyond the window may have been asked for.
    for (int i = concurrency; i < n; ++i) EXPECT_EQ(server.Hits(fmt::format("{}seg{}.ts", dir, i)), 0) << i;
    for (int i = 0; i < n; ++i) server.Release(fmt::format("{}seg{}.ts", dir, i));
    auto r = done.get();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(server.MaxInFlight(), concurrency);
    ExpectWhole(out, 150, 6.0);
  }
}

TEST_F(HlsWindow, LaterSegmentsAnsweredFirstAreWrittenInOrder) {
  std::string url = server_.PublishMedia("/late/", media_);
  server_.Hold("/late/seg0.ts");
  server_.Hold("/late/seg1.ts");
  auto done = std::async(std::launch::async, [&] { return Run(url, out_); });
  // The rest arrives while the first two are held.
  EXPECT_TRUE(Eventually([&] {
    for (int i = 2; i < 6; ++i) {
      if (server_.Hits(fmt::format("/late/seg{}.ts", i)) == 0) return false;
    }
    return true;
  }));
  // The second segment is in the spool before the first is answered.
  server_.Release("/late/seg1.ts");
  const auto spool = std::filesystem::path(out_.string() + ".segments");
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(spool / "000001.seg"); }));
  server_.Release("/late/seg0.ts");
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().Text();
  ExpectWhole(out_, 150, 6.0);
  std::vector<double> want;
  for (int i = 1; i <= 6; ++i) want.push_back(i / 6.0 * 94 + 2);
  want.push_back(98);
  want.push_back(100);
  EXPECT_EQ(progress_, want);
}

TEST_F(HlsWindow, FlakySegmentHoldsUpNothingBeyondTheWindow) {
  std::string url = server_.PublishMedia("/f/", media_);
  server_.FailFirst("/f/seg1.ts", {503, 503});
  ConvertOptions o = Options();
  o.concurrency = 3;
  std::vector<int> beyond;  // requests for the segment past the window, at each retry
  o.retry.sleep = [&](const Context& ctx, Clock::duration) {
    // While the second segment waits for its retry the others of the window go on ...
    EXPECT_TRUE(Eventually([&] { return server_.Hits("/f/seg3.ts") == 1; }));
    std::this_thread::sleep_for(100ms);
    // ... but none beyond it: the muxer is still on the second.
    beyond.push_back(server_.Hits("/f/seg4.ts"));
    return !ctx.Done();
  };
  auto r = Convert(Context::Background(), url, out_, nullptr, o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(beyond, (std::vector<int>{0, 0}));
  EXPECT_EQ(server_.Hits("/f/seg1.ts"), 3);
  ExpectWhole(out_, 150, 6.0);
}

TEST_F(HlsWindow, CancelWhileSegmentsAreInFlightLeavesNothing) {
  server_.SetRate(8 << 10);
  std::string url = server_.PublishMedia("/c/", media_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto r = Convert(
      ctx, url, out_,
      [&, cancel = cancel](double p) {
        if (p > 30) cancel();
      },
      Options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  EXPECT_TRUE(Files().empty()) << Files().front();
}

TEST_F(HlsWindow, FailedDownloadContinuesWhereItStopped) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "AES-128" : "clear");
    const std::string dir = encrypted ? "/res-enc/" : "/res/";
    fakes::PublishOptions publish;
    if (encrypted) publish = {.key = kWindowKey};
    std::string url = server_.PublishMedia(dir, media_, publish);
    server_.FailFirst(dir + "seg3.ts", {503, 503, 503});
    ConvertOptions o = Options();
    o.resume_dir = dir_.Path() / "resume" / (encrypted ? "enc" : "clear");
    auto out = dir_.Path() / (encrypted ? "res-enc.mp4" : "res.mp4");

    ConvertOptions slow = o;
    // The failing segment gives up only once the first three are in: they are what a
    // second run must not ask for again.
    slow.retry.sleep = [&](const Context& ctx, Clock::duration) {
      EXPECT_TRUE(Eventually([&] {
        for (int i = 0; i < 3; ++i) {
          if (!std::filesystem::exists(o.resume_dir / fmt::format("{:06}.seg", i))) return false;
        }
        return true;
      }));
      return !ctx.Done();
    };
    auto first = Convert(Context::Background(), url, out, nullptr, slow);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Text(), "下载分片失败（HTTP 503），请检查网络或稍后重试");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out.string() + ".part"));
    EXPECT_TRUE(std::filesystem::exists(o.resume_dir));
    // What the first run finished is kept; segments still in flight were stopped with it.
    std::vector<bool> kept(6);
    std::vector<int> hits(6);
    for (int i = 0; i < 6; ++i) {
      kept[i] = std::filesystem::exists(o.resume_dir / fmt::format("{:06}.seg", i));
      hits[i] = server_.Hits(fmt::format("{}seg{}.ts", dir, i));
    }
    EXPECT_TRUE(kept[0] && kept[1] && kept[2]);
    EXPECT_FALSE(kept[3]);

    auto second = Convert(Context::Background(), url, out, nullptr, o);
    ASSERT_TRUE(second) << second.error().Text();
    // Only what was missing was asked for again, once.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(server_.Hits(fmt::format("{}seg{}.ts", dir, i)) - hits[i], kept[i] ? 0 : 1) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(o.resume_dir));
    ExpectWhole(out, 150, 6.0);

    // The same file as a download that never stopped.
    auto whole = dir_.Path() / "whole.mp4";
    ASSERT_TRUE(Run(url, whole));
    EXPECT_TRUE(Slurp(out) == Slurp(whole));
  }
}

TEST_F(HlsWindow, SegmentsLeftByAnotherStreamAreNotUsed) {
  std::string url = server_.PublishMedia("/a/", media_);
  server_.FailFirst("/a/seg5.ts", {404, 404, 404});
  ConvertOptions o = Options();
  o.resume_dir = dir_.Path() / "resume";
  ASSERT_FALSE(Convert(Context::Background(), url, out_, nullptr, o));
  ASSERT_TRUE(std::filesystem::exists(o.resume_dir));
  // Another stream under the same work directory: same number of segments, no sound.
  const auto& silent = fakes::GenerateMedia({.audio = ""});
  ASSERT_EQ(silent.segments.size(), media_.segments.size());
  std::string other = server_.PublishMedia("/b/", silent);
  auto r = Convert(Context::Background(), other, out_, nullptr, o);
  ASSERT_TRUE(r) << r.error().Text();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(server_.Hits(fmt::format("/b/seg{}.ts", i)), 1) << i;
  Probe p = ProbeFile(out_);
  EXPECT_TRUE(p.decodes) << p.errors;
  EXPECT_EQ(p.codecs, std::vector<std::string>{"h264"});
}

}  // namespace
