// The MPEG-TS demuxer on streams ffmpeg made: stream types, frame cutting, timestamps, and
// independence from how the bytes are chunked.
#include <gtest/gtest.h>

#include <random>

#include "fakes/fake_hls_server.hpp"
#include "hlsdl/es_audio.hpp"
#include "hlsdl/es_h264.hpp"
#include "hlsdl/ts_demuxer.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;

namespace {

struct Got {
  std::uint8_t type;
  std::string data;
  std::int64_t pts, dts;
  bool operator==(const Got&) const = default;
};

// Feeds the chunks and collects every frame (flushing at the end).
std::vector<Got> Demux(const std::vector<std::string_view>& chunks) {
  std::vector<Got> got;
  TsDemuxer d([&](const Frame& f) { got.push_back({f.stream_type, std::string(f.data), f.pts, f.dts}); });
  for (auto c : chunks) EXPECT_TRUE(d.Feed(c));
  d.Flush();
  return got;
}

std::string Joined(const fakes::HlsMedia& m) {
  std::string all;
  for (const auto& s : m.segments) all += s;
  return all;
}

TEST(TsDemuxer, H264AndAacFramesWithTheirTimestamps) {
  const auto& media = fakes::GenerateMedia({});
  ASSERT_FALSE(media.segments.empty());
  std::vector<std::string_view> chunks(media.segments.begin(), media.segments.end());
  auto frames = Demux(chunks);

  std::vector<Got> video, audio;
  for (auto& f : frames) (f.type == kStreamH264 ? video : audio).push_back(f);
  // 6 s at 25 frames per second; AAC at 44.1 kHz has 1024 samples a frame.
  EXPECT_EQ(video.size(), 150u);
  EXPECT_NEAR(static_cast<double>(audio.size()), 6 * 44100 / 1024.0, 3);
  for (const auto& a : audio) {
    EXPECT_EQ(a.type, kStreamAAC);
    auto h = ParseADTS(a.data);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->frame_size, a.data.size());  // one whole ADTS frame each
    EXPECT_EQ(h->sample_rate, 44100);
  }
  // Audio timestamps follow the sample clock between the PES timestamps (within rounding).
  for (std::size_t i = 1; i < audio.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(audio[i].pts - audio[i - 1].pts), 1024 * 90000 / 44100.0, 2.0) << i;
  }
  // Video: one access unit each, a keyframe with SPS/PPS every second, B-frames reordered.
  int keys = 0;
  bool reordered = false;
  for (std::size_t i = 0; i < video.size(); ++i) {
    if (h264::IsKeyFrame(video[i].data)) {
      ++keys;
      EXPECT_FALSE(h264::ParameterSets(video[i].data).empty());
    }
    if (i > 0) {
      EXPECT_EQ(video[i].dts - video[i - 1].dts, 3600);
    }
    reordered = reordered || video[i].pts != video[i].dts;
  }
  EXPECT_EQ(keys, 6);
  EXPECT_TRUE(reordered);
  EXPECT_TRUE(h264::IsKeyFrame(video.front().data));
}

TEST(TsDemuxer, TimestampsCarryOnPastThe33BitWrap) {
  const auto& media = fakes::GenerateMedia({.ts_offset = 95441});
  ASSERT_FALSE(media.segments.empty());
  std::int64_t first = kNoTimestamp, last = kNoTimestamp;
  std::size_t video = 0;
  for (const auto& f : Demux({Joined(media)})) {
    if (f.type != kStreamH264) continue;
    if (last != kNoTimestamp) {
      EXPECT_EQ(f.dts - last, 3600);
    }
    if (first == kNoTimestamp) first = f.dts;
    last = f.dts;
    ++video;
  }
  EXPECT_EQ(video, 150u);
  EXPECT_LT(first, std::int64_t{1} << 33);
  EXPECT_GT(last, std::int64_t{1} << 33);
}

TEST(TsDemuxer, ChunkingDoesNotChangeTheFrames) {
  const auto& media = fakes::GenerateMedia({});
  ASSERT_FALSE(media.segments.empty());
  std::string all = Joined(media);
  auto whole = Demux({all});

  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string_view> chunks;
    std::string_view rest = all;
    while (!rest.empty()) {
      std::size_t n = std::min<std::size_t>(rest.size(), std::uniform_int_distribution<std::size_t>(1, 5000)(rng));
      chunks.push_back(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(Demux(chunks), whole) << "round " << round;
  }
}

TEST(TsDemuxer, MpegAudioIsCutIntoFrames) {
  const auto& media = fakes::GenerateMedia({.video = "", .audio = "libmp3lame", .seconds = 3});
  ASSERT_FALSE(media.segments.empty());
  auto frames = Demux({Joined(media)});
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) {
    EXPECT_TRUE(f.type == kStreamMPEG1Audio || f.type == kStreamMPEG2Audio) << int{f.type};
    auto h = ParseMPEGAudio(f.data);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->frame_size, f.data.size());
    EXPECT_EQ(h->samples, 1152);
  }
  EXPECT_NEAR(static_cast<double>(frames.size()), 3 * 44100 / 1152.0, 3);
}

TEST(TsDemuxer, OtherStreamTypesComeOutAsTheyAre) {
  const auto& media = fakes::GenerateMedia({.video = "libx265", .audio = "", .seconds = 2});
  ASSERT_FALSE(media.segments.empty());
  std::vector<std::uint8_t> types;
  TsDemuxer typed([&](const Frame& f) { types.push_back(f.stream_type); });
  ASSERT_TRUE(typed.Feed(media.segments[0]));
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), 36);  // HEVC
  EXPECT_EQ(typed.AnnouncedTypes(), std::vector<std::uint8_t>{36});
}

TEST(TsDemuxer, BytesThatAreNotTransportStream) {
  TsDemuxer d([](const Frame&) { ADD_FAILURE() << "no frame expected"; });
  auto r = d.Feed(std::string(4000, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "分片内容不是 MPEG-TS 格式");
  // Less than one packet is kept for the next chunk, not refused.
  EXPECT_TRUE(d.Feed(std::string(100, 'x')));
}

TEST(TsDemuxer, SurvivesDamage) {
  const auto& media = fakes::GenerateMedia({});
  ASSERT_FALSE(media.segments.empty());
  std::string all = Joined(media);
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    std::string damaged = all;
    for (int k = 0; k < 200; ++k) {
      damaged[std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(rng)] = static_cast<char>(rng());
    }
    // Cut out a piece so that packets lose their alignment.
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1000)(rng);
    damaged.erase(at, std::uniform_int_distribution<std::size_t>(1, 999)(rng));
    std::size_t frames = 0;
    TsDemuxer d([&](const Frame& f) { ++frames; });
    EXPECT_TRUE(d.Feed(damaged));
    d.Flush();
    EXPECT_GT(frames, 100u);
  }
}

}  // namespace
