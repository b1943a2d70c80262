// Streams that go through libavformat: fMP4 (CMAF) segments, clear and AES-128, and H.265 or
// AC-3 where our own demuxer stops. Each must come out as an MP4 that ffprobe reads with
// the right codecs and sample entries, the right length, and that decodes without an error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "hlsdl/hlsdl_test_support.hpp"
#include "hlsdl/remux.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;
using namespace skyvane::hlsdl::testing;

namespace {

constexpr fakes::Key16 kRemuxKey = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17,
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
    if (c.encrypted) publish = {.key = kRemuxKey, .media_sequence = 7};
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

// A playlist of `parts`, one after the other, each behind #EXT-X-DISCONTINUITY but the first;
// each part's segments are those published under its directory.
std::string Spliced(fakes::FakeHlsServer& server, const std::string& path,
                    const std::vector<std::pair<std::string, const fakes::HlsMedia*>>& parts) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n";
  const std::string ext = parts.front().second->init.empty() ? "ts" : "m4s";
  if (!parts.front().second->init.empty()) text += fmt::format("#EXT-X-MAP:URI=\"{}init.mp4\"\n", parts.front().first);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) text += "#EXT-X-DISCONTINUITY\n";
    const auto& [dir, media] = parts[p];
    for (std::size_t i = 0; i < media->segments.size(); ++i) {
      text += fmt::format("#EXTINF:{},\n{}seg{}.{}\n", media->extinf[i], dir, i, ext);
    }
  }
  text += "#EXT-X-ENDLIST\n";
  server.Serve(path, text);
  return server.URL(path);
}

// An advert spliced in with its clock starting again: the file goes on from where it was,
// every picture of both parts in order, instead of failing on a decoding time that goes back.
TEST_F(HlsRemux, SplicedPartsWhoseClockRestartsFollowOneAnother) {
  struct Case {
    std::string name;
    fakes::MediaRecipe recipe;
  } cases[] = {
      {"H.265 in MPEG-TS", {.video = "libx265", .zero_start = true}},
      {"H.265 in fMP4", {.video = "libx265", .fmp4 = true}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& media = fakes::GenerateMedia(c.recipe);
    ASSERT_EQ(media.segments.size(), 6u);
    const std::string dir = fmt::format("/s{}/", n++);
    server_.PublishMedia(dir, media);
    std::string url = Spliced(server_, dir + "spliced.m3u8", {{dir, &media}, {dir, &media}});
    auto out = dir_.Path() / fmt::format("s{}.mp4", n);
    auto r = Run(url, out);
    ASSERT_TRUE(r) << r.error().Text();
    Probe p = ProbeFile(out);
    EXPECT_TRUE(p.decodes) << p.errors;
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"hevc", "aac"}));
    EXPECT_NEAR(p.duration, 12.0, 0.5);
    auto streams = PacketTimes(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].dts.size(), 300u);
    EXPECT_TRUE(std::is_sorted(streams[0].dts.begin(), streams[0].dts.end()));
    EXPECT_TRUE(std::is_sorted(streams[1].dts.begin(), streams[1].dts.end()));
  }
}

// Sound that starts only in a later part has no track in an MP4 whose header is written:
// the download says so instead of finishing without it.
TEST_F(HlsRemux, StreamAppearingLaterIsNotDroppedSilently) {
  const auto& mute = fakes::GenerateMedia({.video = "libx265", .audio = "", .seconds = 12});
  const auto& sound = fakes::GenerateMedia({.video = "libx265"});
  server_.PublishMedia("/mute/", mute);
  server_.PublishMedia("/sound/", sound);
  std::string url = Spliced(server_, "/mixed.m3u8", {{"/mute/", &mute}, {"/sound/", &sound}});
  auto r = Run(url, out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "该视频中途出现了新的声音轨道，暂不支持下载，请换一条播放线路");
  EXPECT_FALSE(std::filesystem::exists(out_));
}

// Data streams beside the pictures and sound (timed ID3, SCTE-35) do not keep a stream from
// the path that carries its codecs.
TEST(HlsNeedsRemux, DecidedByTheAudioAndVideoTypes) {
  constexpr std::uint8_t kH264 = 0x1b, kAAC = 0x0f, kID3 = 0x15, kSCTE35 = 0x86, kMPEG2Video = 0x02;
  struct Case {
    std::vector<std::uint8_t> types;
    bool libav;
  } cases[] = {
      {{kStreamH265, kAAC, kID3}, true},
      {{kStreamH265, kSCTE35}, true},
      {{kH264, kStreamAC3, kID3, kSCTE35}, true},
      {{kH264, kStreamEAC3}, true},
      {{kH264, kAAC}, false},
      {{kH264, kAAC, kID3}, false},
      {{kMPEG2Video, kAAC}, false},  // our own path names what it cannot carry
  };
  int n = 0;
  for (const auto& c : cases) EXPECT_EQ(NeedsRemux(c.types), c.libav) << "case " << n++;
}

}  // namespace
