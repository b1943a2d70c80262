// The timeline that joins spliced streams: two tracks (25 fps video, 48 kHz AAC audio) made
// of clips whose timestamps restart, jump or run on, with and without a marker.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hlsdl/timeline.hpp"
#include "hlsdl/ts_demuxer.hpp"

using namespace skyvane::hlsdl;

namespace {

constexpr int kVideo = 1, kAudio = 2;
constexpr std::int64_t kVideoFrame = 3600, kAudioFrame = 1920;
constexpr std::int64_t kSecond = 90000;

struct Clip {
  std::int64_t video_start;  // source timestamps (90 kHz)
  std::int64_t audio_start;
  bool marked = false;       // an explicit discontinuity before it
};

enum class Expect {
  Kept,    // the clip keeps the previous clip's offset: its timestamps already continue
  Joined,  // the clip is moved to start where the previous one ended
};

struct Frame90k {
  int track;
  std::int64_t raw;
  std::size_t clip;
  std::int64_t mapped = 0;
};

// Two seconds of each track per clip, in the order a demuxer hands them out: by time, sound
// first on a tie. With `straggle` the previous clip's last picture comes after the first
// sound of the next clip, just before its first picture: the demuxer finishes a picture only
// when the next one starts.
std::vector<Frame90k> Frames(const std::vector<Clip>& clips, bool straggle) {
  std::vector<Frame90k> out;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    std::vector<Frame90k> clip;
    for (int i = 0; i < 50; ++i) clip.push_back({kVideo, clips[c].video_start + i * kVideoFrame, c});
    for (int i = 0; i < 93; ++i) clip.push_back({kAudio, clips[c].audio_start + i * kAudioFrame, c});
    std::stable_sort(clip.begin(), clip.end(), [](const auto& a, const auto& b) {
      return std::pair(a.raw, a.track == kVideo) < std::pair(b.raw, b.track == kVideo);
    });
    if (straggle && c > 0) {
      auto last_video = std::find_if(out.rbegin(), out.rend(), [](const auto& f) { return f.track == kVideo; });
      Frame90k late = *last_video;
      out.erase(std::next(last_video).base());
      auto first_video = std::find_if(clip.begin(), clip.end(), [](const auto& f) { return f.track == kVideo; });
      clip.insert(first_video, late);
    }
    out.insert(out.end(), clip.begin(), clip.end());
  }
  return out;
}

TEST(HlsTimeline, SplicedClipsBecomeOneTimeline) {
  const std::int64_t s = kSecond;
  struct Case {
    std::string name;
    std::vector<Clip> clips;
    std::vector<Expect> expect;  // per clip after the first
    bool straggle = false;
  } cases[] = {
      {"continuous", {{s, s}, {3 * s, 3 * s}}, {Expect::Kept}},
      {"small gap stays a gap", {{s, s}, {5 * s, 5 * s}}, {Expect::Kept}},
      {"restart at zero", {{s, s}, {0, 0}}, {Expect::Joined}},
      {"restart at zero, marked", {{s, s}, {0, 0, true}}, {Expect::Joined}},
      {"restart, late picture", {{s, s}, {0, 0}}, {Expect::Joined}, true},
      {"far ahead", {{s, s}, {100 * s, 100 * s}}, {Expect::Joined}},
      {"far ahead, late picture", {{s, s}, {100 * s, 100 * s}}, {Expect::Joined}, true},
      {"far ahead, marked", {{s, s}, {100 * s, 100 * s, true}}, {Expect::Joined}},
      {"back, sound one second late", {{50 * s, 50 * s}, {s, 2 * s}}, {Expect::Joined}},
      {"back, sound one second late, marked", {{50 * s, 50 * s}, {s, 2 * s, true}}, {Expect::Joined}},
      {"back, sound one second early", {{50 * s, 50 * s}, {2 * s, s}}, {Expect::Joined}},
      {"marked but continuous", {{s, s}, {3 * s, 3 * s, true}}, {Expect::Joined}},
      {"ad and back", {{s, s}, {0, 0, true}, {3 * s, 3 * s, true}}, {Expect::Joined, Expect::Joined}},
      // Back from the ad, the stream's own timestamps run on from where the ad was put.
      {"ad and back, unmarked", {{s, s}, {0, 0}, {3 * s, 3 * s}}, {Expect::Joined, Expect::Kept}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A straggler only where there is no marker: the downloader hands out what is open
    // before it passes a marker on.
    std::vector<Frame90k> frames = Frames(c.clips, c.straggle);
    Timeline tl;
    tl.AddTrack(kVideo, kVideoFrame);
    tl.AddTrack(kAudio, kAudioFrame);
    std::size_t clip_seen = 0;
    for (auto& f : frames) {
      if (f.clip > clip_seen) {
        clip_seen = f.clip;
        if (c.clips[f.clip].marked) tl.Discontinuity();
      }
      auto ts = tl.Map(f.track, f.raw, f.raw, f.track == kAudio ? kAudioFrame : 0);
      ASSERT_EQ(ts.pts, ts.dts);
      f.mapped = ts.dts;
    }

    // Per track: in order, without a step back.
    for (int track : {kVideo, kAudio}) {
      std::int64_t last = -1;
      for (const auto& f : frames) {
        if (f.track != track) continue;
        EXPECT_GT(f.mapped, last) << "track " << track << " clip " << f.clip;
        last = f.mapped;
      }
    }
    auto first = [&](std::size_t clip, int track) {
      for (const auto& f : frames) {
        if (f.clip == clip && f.track == track) return f;
      }
      return Frame90k{};
    };
    auto last = [&](std::size_t clip, int track) {
      Frame90k out{};
      for (const auto& f : frames) {
        if (f.clip == clip && f.track == track) out = f;
      }
      return out;
    };
    // The first clip is where it was.
    EXPECT_EQ(first(0, kVideo).mapped, first(0, kVideo).raw);
    for (std::size_t k = 1; k < c.clips.size(); ++k) {
      SCOPED_TRACE(fmt::format("clip {}", k));
      const std::int64_t offset = first(k, kVideo).mapped - first(k, kVideo).raw;
      // Picture and sound move together: their distance in the source is kept.
      EXPECT_EQ(first(k, kAudio).mapped - first(k, kAudio).raw, offset);
      EXPECT_EQ(last(k, kAudio).mapped - last(k, kAudio).raw, offset);
      const std::int64_t prev_offset = last(k - 1, kVideo).mapped - last(k - 1, kVideo).raw;
      if (c.expect[k - 1] == Expect::Kept) {
        EXPECT_EQ(offset, prev_offset);
        continue;
      }
      // Joined: the clip starts right after the end of the track that reached furthest.
      const std::int64_t prev_end = std::max(last(k - 1, kVideo).mapped + kVideoFrame,
                                             last(k - 1, kAudio).mapped + kAudioFrame);
      const std::int64_t start = std::min(first(k, kVideo).mapped, first(k, kAudio).mapped);
      EXPECT_GE(start, prev_end - kVideoFrame);
      EXPECT_LE(start, prev_end + kVideoFrame);
    }
  }
}

TEST(HlsTimeline, MissingTimestampsStayMissing) {
  Timeline tl;
  tl.AddTrack(kVideo, kVideoFrame);
  tl.Map(kVideo, 10 * kSecond, 10 * kSecond);
  auto none = tl.Map(kVideo, kNoTimestamp, kNoTimestamp);
  EXPECT_EQ(none.pts, kNoTimestamp);
  EXPECT_EQ(none.dts, kNoTimestamp);
  // A restart moves pts and dts alike (B-frames keep their reordering).
  auto moved = tl.Map(kVideo, 3 * kVideoFrame, kVideoFrame);
  EXPECT_EQ(moved.dts, 10 * kSecond + kVideoFrame);
  EXPECT_EQ(moved.pts - moved.dts, 2 * kVideoFrame);
}

}  // namespace
