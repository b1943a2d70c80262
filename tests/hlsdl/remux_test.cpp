// Streams that go through libavformat: fMP4 (CMAF) segments, clear and AES-128, and H.265 or
// AC-3 where our own demuxer stops. Each must come out as an MP4 that ffprobe reads with
// the right codecs and sample entries, the right length, and that decodes without an error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "hlsdl/hlsdl_test_support.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;
using namespace skyvane::hlsdl::testing;

namespace {

constexpr fakes::Key16 kKey = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17,
                               0x28, 0x39, 0x4a, 0x5b, 0x6c, 0x7d, 0x8e, 0x9f};

class HlsRemux : public HlsFixture {};

TEST_F(HlsRemux, StreamsOurDemuxerDoesNotReadBecomePlayableMp4s) {
  struct Case {
    std::string name;
    fakes::MediaRecipe recipe;
    bool encrypted;
    std::vector<std::string> codecs, tags;
  } cases[] = {
      {"fMP4", {.fmp4 = true}, false, {"h264", "aac"}, {"avc1", "mp4a"}},
      {"fMP4 AES-128", {.fmp4 = true}, true, {"h264", "aac"}, {"avc1", "mp4a"}},
      {"H.265 in MPEG-TS", {.video = "libx265"}, false, {"hevc", "aac"}, {"hvc1", "mp4a"}},
      {"H.265 in fMP4 AES-128", {.video = "libx265", .fmp4 = true}, true, {"hevc", "aac"}, {"hvc1", "mp4a"}},
      {"AC-3 in MPEG-TS", {.audio = "ac3"}, false, {"h264", "ac3"}, {"avc1", "ac-3"}},
      {"E-AC-3 in MPEG-TS", {.audio = "eac3"}, false, {"h264", "eac3"}, {"avc1", "ec-3"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& media = fakes::GenerateMedia(c.recipe);
    ASSERT_EQ(media.segments.size(), 6u);
    EXPECT_EQ(media.init.empty(), !c.recipe.fmp4);
    fakes::PublishOptions publish;
    if (c.encrypted) publish = {.key = kKey, .media_sequence = 7};
    const std::string dir = fmt::format("/m{}/", n++);
    std::string url = server_.PublishMedia(dir, media, publish);
    auto out = dir_.Path() / fmt::format("{}.mp4", n);
    auto r = Run(url, out);
    ASSERT_TRUE(r) << r.error().Text();
    Probe p = ProbeFile(out);
    EXPECT_TRUE(p.decodes) << p.errors;
    EXPECT_EQ(p.codecs, c.codecs);
    EXPECT_EQ(p.tags, c.tags);
    EXPECT_NEAR(p.duration, 6.0, 0.5);
    // Progress still counts segments, in order, up to the end.
    ASSERT_EQ(progress_.size(), 8u);
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_EQ(progress_.back(), 100);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(server_.Hits(fmt::format("{}seg{}.{}", dir, i, c.recipe.fmp4 ? "m4s" : "ts")), 1) << i;
    }
  }
  // Nothing but the files asked for: no work file, no fetched segments.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_EQ(e.path().extension(), ".mp4") << e.path();
  }
}

TEST_F(HlsRemux, FailedFmp4DownloadLeavesNothingAndCanContinue) {
  const auto& media = fakes::GenerateMedia({.fmp4 = true});
  std::string url = server_.PublishMedia("/f/", media);
  server_.FailFirst("/f/seg4.m4s", {500, 500, 500});
  ConvertOptions o = Options();
  o.resume_dir = dir_.Path() / "resume";
  auto first = Convert(Context::Background(), url, out_, nullptr, o);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "下载分片失败（HTTP 500），请检查网络或稍后重试");
  EXPECT_TRUE(Files().empty());
  std::vector<int> hits(6);
  std::vector<bool> kept(6);
  for (int i = 0; i < 6; ++i) {
    hits[i] = server_.Hits(fmt::format("/f/seg{}.m4s", i));
    kept[i] = std::filesystem::exists(o.resume_dir / fmt::format("{:06}.seg", i));
  }
  EXPECT_FALSE(kept[4]);
  auto second = Convert(Context::Background(), url, out_, nullptr, o);
  ASSERT_TRUE(second) << second.error().Text();
  // What the first run finished is not asked for again; the rest once.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(server_.Hits(fmt::format("/f/seg{}.m4s", i)) - hits[i], kept[i] ? 0 : 1) << i;
  }
  Probe p = ProbeFile(out_);
  EXPECT_TRUE(p.decodes) << p.errors;
  EXPECT_NEAR(p.duration, 6.0, 0.5);
}

}  // namespace
