// The tag repairer as a pure function: tag sequences in, per-segment tag sequences out (with
// the sequence headers each segment starts with), and the metadata tag it is paired with.
#include "recorder/flv_repair.hpp"

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/flv_media.hpp"
#include "recorder/flv_meta.hpp"
#include "recorder/flv_splitter.hpp"

namespace skyvane::recorder {
namespace {

using fakes::MakeTag;

// Bodies carry the timestamp and a serial, so that equal bytes mean a true repeat.
std::string VHdr(char id, std::uint32_t ts = 0) { return MakeTag(9, ts, std::string("\x17\x00\x00\x00\x00", 5) + id); }
// The explicit length 2 is needed because the body holds a zero byte, at which a plain C string
// would end. The 0x00 after 0xaf marks an AAC sequence header; the id follows it, at body offset
// 2.
std::string AHdr(char id, std::uint32_t ts = 0) { return MakeTag(8, ts, std::string("\xaf\x00", 2) + id); }
// 0x17 is an AVC key frame and the 0x01 after it says picture data rather than a sequence header;
// three bytes of composition time follow. Inter differs in its first byte, 0x27, and its letter.
std::string Key(std::uint32_t ts) { return MakeTag(9, ts, std::string("\x17\x01\x00\x00\x00", 5) + fmt::format("k{}", ts)); }
std::string Inter(std::uint32_t ts) { return MakeTag(9, ts, std::string("\x27\x01\x00\x00\x00", 5) + fmt::format("p{}", ts)); }
std::string Aud(std::uint32_t ts) { return MakeTag(8, ts, std::string("\xaf\x01", 2) + fmt::format("a{}", ts)); }
// An AMF0 string of length 10 followed by a null value: metadata that states no facts at all. 3 +
// 10 + 1 bytes make the 14.
std::string Script() { return MakeTag(18, 0, std::string("\x02\x00\x0aonMetaData\x05", 14)); }
// An upstream onMetaData that states this frame rate.
std::string ScriptWithRate(double fps) {
  // Only the frame rate is filled in. Tag() returns a framed tag, so its header and trailing size
  // are cut off before MakeTag frames the body again.
  std::string t = SegmentMeta(StreamFacts{0, 0, fps, -1, -1}).Tag(0, 0);
  return MakeTag(18, 0, t.substr(kTagHeaderSize, t.size() - kTagOverhead));
}

// Events that carry no tag. They write nothing themselves; their effect shows in how the tags
// after them are placed.
enum class Mark { Reconnect, RollOver };
using Ev = std::variant<std::string, Mark>;

// "[v1a1] K0 A0 V40 | [v2a1] K0": each segment with the ids of its headers, then the
// written tags (K key frame, V other video, A audio) at their new timestamps.
std::string Repair(const std::vector<Ev>& events) {
  // One repairer lives through the whole list, so headers, timeline and replay detection carry
  // over from event to event.
  TagRepair r;
  std::string out;
  auto emit = [&](std::string_view tag, const RepairStep& st) {
    // The headers are read from the repairer at the moment a segment begins, so the text shows
    // those in force for that segment. The id sits after five body bytes in a video header and
    // after two in an audio header; a dash means the track has none.
    if (st.Begin) {
      if (!out.empty()) out += " |";
      const std::string& v = r.VideoHeader();
      const std::string& a = r.AudioHeader();
      out += fmt::format(" [v{}a{}]", v.empty() ? '-' : v[kTagHeaderSize + 5], a.empty() ? '-' : a[kTagHeaderSize + 2]);
    }
    // The kind comes from the tag type byte and the step's key flag, while the number is the
    // step's new timestamp, not the one inside the tag.
    const char kind = tag[0] == 8 ? 'A' : (st.KeyFrame ? 'K' : 'V');
    out += fmt::format(" {}{}", kind, st.Timestamp);
  };
  for (const auto& e : events) {
    if (const auto* m = std::get_if<Mark>(&e)) {
      if (*m == Mark::Reconnect) r.NewConnection();
      else r.RollOver();
      continue;
    }
    const std::string& tag = std::get<std::string>(e);
    RepairStep st = r.Push(tag);
    // Push can release tags it held back earlier. They belong before the tag just pushed, so they
    // are taken first, and even when that tag itself is not written. The Begin flag may therefore
    // sit on a released tag.
    for (const auto& [t, s] : r.TakePrefix()) emit(t, s);
    if (st.What == RepairStep::Action::Write) emit(tag, st);
  }
  // Every piece starts with a space, so the first one is cut off. Empty output is returned as it
  // is, because substr(1) on an empty string throws.
  return out.empty() ? out : out.substr(1);
}

TEST(TagRepairTest, Cases) {
  struct Case {
    const char* name;
    std::vector<Ev> in;
    const char* want;
  };
  const Mark re = Mark::Reconnect, roll = Mark::RollOver;
  // How the expected numbers arise, for the jump of an hour: video stood at 40 and Key(3600080) is
  // far past the threshold, so it is placed one 40 ms frame later, at 80. The same shift of
  // 3600000 then puts Aud(3600080) at 80 and Inter(3600120) at 120. Steps back below the threshold
  // are clamped instead: Inter(30) after Inter(40) is written at 40 again.
  const std::vector<Case> cases = {
      {"upstream metadata is dropped, the segment starts at 0",
       {Script(), VHdr('1'), AHdr('1'), Key(5000), Aud(5000), Inter(5040), Aud(5023)},
       "[v1a1] K0 A0 V40 A23"},
      {"repeated identical headers do not split",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), VHdr('1', 80), AHdr('1', 80), Key(80), Aud(80)},
       "[v1a1] K0 A0 V40 A40 K80 A80"},
      {"a changed video header starts a segment with it",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), VHdr('2', 80), Key(80), Aud(80), Inter(120)},
       "[v1a1] K0 A0 V40 A40 | [v2a1] K0 A0 V40"},
      {"an audio-only change splits at once; video waits for a key frame",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), AHdr('2', 80), Inter(80), Aud(80), Key(120), Aud(120)},
       "[v1a1] K0 A0 V40 A40 | [v1a2] A0 K40 A40"},
      {"headers changing before any media only replace the ones in force",
       {VHdr('1'), AHdr('1'), VHdr('2'), AHdr('2'), Key(0), Aud(0)},
       "[v2a2] K0 A0"},
      {"video before the first key frame is dropped, audio since the last video tag kept",
       {VHdr('1'), AHdr('1'), Aud(0), Inter(20), Aud(23), Key(40), Aud(46), Inter(80)},
       "[v1a1] A0 K17 A23 V57"},
      {"a jump forward of an hour at a key frame",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), Key(3600080), Aud(3600080), Inter(3600120)},
       "[v1a1] K0 A0 V40 A40 K80 A80 V120"},
      {"an absurd upstream frame rate does not hide a jump",
       {ScriptWithRate(0.001), VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), Key(3600080), Aud(3600080),
        Inter(3600120)},
       "[v1a1] K0 A0 V40 A40 K80 A80 V120"},
      {"video before any video header is dropped; the segment starts with the next tag kept",
       {AHdr('1'), Inter(0), Aud(0), Key(40), Aud(40)},
       "[v-a1] A0 K40 A40"},
      {"a jump back of 5 s between key frames",
       {VHdr('1'), AHdr('1'), Key(10000), Aud(10000), Inter(10040), Aud(10040), Inter(5080), Aud(5080), Inter(5120)},
       "[v1a1] K0 A0 V40 A40 V80 A80 V120"},
      {"audio jumping first is followed by video",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), Aud(900080), Inter(900080), Aud(900120)},
       "[v1a1] K0 A0 V40 A40 A80 V80 A120"},
      {"a gap in one track that the other agrees with is kept",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Inter(80), Inter(120), Inter(160), Inter(200), Inter(240),
        Inter(280), Inter(320), Inter(360), Aud(360)},
       "[v1a1] K0 A0 V40 V80 V120 V160 V200 V240 V280 V320 V360 A360"},
      {"small steps back never decrease a track",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Inter(30), Aud(40), Aud(20)},
       "[v1a1] K0 A0 V40 V40 A40 A40"},
      {"a roll-over waits for the next key frame",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), roll, Inter(40), Aud(40), Key(80), Aud(80)},
       "[v1a1] K0 A0 V40 A40 | [v1a1] K0 A0"},
      {"replayed tags after a reconnect are dropped; the replayed GOP starts the new file",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), Key(80), Aud(80), Inter(120), re,
        VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), Aud(40), Key(80), Aud(80), Inter(120), Inter(160), Aud(160)},
       "[v1a1] K0 A0 V40 A40 K80 A80 V120 | [v1a1] K0 A0 V40 V80 A80"},
      {"a replay that ends on a key frame needs none of it",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40), re, VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(40),
        Key(80), Aud(80)},
       "[v1a1] K0 A0 V40 | [v1a1] K0 A0"},
      {"a stream that restarts from 0 with the same bytes is not a replay",
       {VHdr('1'), AHdr('1'), Key(0), Aud(0), Inter(4000), Aud(4000), re, Key(0), Aud(0), Inter(40)},
       "[v1a1] K0 A0 V40 A40 | [v1a1] K0 A0 V40"},
      {"audio only",
       {AHdr('1'), Aud(700), Aud(723), roll, Aud(746), AHdr('2'), Aud(769)},
       "[v-a1] A0 A23 | [v-a1] A0 | [v-a2] A0"},
  };
  // Zero is the first tag kept, not the first key frame. With Aud(0), Inter(20), Aud(23), Key(40),
  // the audio before the dropped Inter goes too, Aud(23) becomes A0 and the key frame K17. In the
  // longer replay case the new file starts from the replayed Key(80), so the unseen Inter(160)
  // lands at 80 and has a key frame to decode from.
  for (const auto& c : cases) {
    EXPECT_EQ(Repair(c.in), c.want) << c.name;
  }
}

// The codec id our metadata names, from the sequence header in force.
TEST(TagRepairTest, VideoCodecFromTheSequenceHeader) {
  struct Case {
    const char* name;
    std::string body;
    int want;
  };
  // The older form keeps the codec in the low four bits of the first byte: 7 or 12. With the high
  // bit set, a four-letter code follows instead; AV1 and VP9 are reported as those letters read as
  // a big-endian number, while hvc1 maps to the same 12 as the older form.
  const Case cases[] = {
      {"avc", std::string("\x17\x00\x00\x00\x00", 5), 7},
      {"legacy hevc", std::string("\x1c\x00\x00\x00\x00", 5), 12},
      {"enhanced hevc", std::string("\x80hvc1\x01", 6), 12},
      {"enhanced hevc marked key", std::string("\x90hvc1\x01", 6), 12},
      {"enhanced av1 marked key", std::string("\x90" "av01\x01", 6), 0x61763031},
      {"enhanced vp9", std::string("\x80vp09\x01", 6), 0x76703039},
  };
  for (const auto& c : cases) {
    TagRepair r;
    // The sequence header alone must settle the codec; no media tag follows it.
    r.Push(MakeTag(9, 0, c.body));
    EXPECT_EQ(r.Facts().VideoCodec, c.want) << c.name;
  }
}

// The length a closing segment's metadata gets is the one it had before the split.
TEST(TagRepairTest, DurationOfTheEndedSegment) {
  TagRepair r;
  // Counted from 1000, the video frames fall at 0, 40 and 80. The closing VHdr('2') adds no time
  // and does not split yet, as the split waits for a key frame.
  for (const auto& t : {VHdr('1'), AHdr('1'), Key(1000), Aud(1000), Inter(1040), Aud(1023), Inter(1080), VHdr('2')}) {
    r.Push(t);
  }
  EXPECT_EQ(r.SegmentDurationMs(), 120);  // the last frame at 80 lasts 40
  RepairStep st = r.Push(Key(1120));
  ASSERT_TRUE(st.Begin);
  // By the time Begin is reported, the running duration already counts the new segment, whose
  // single frame lasts 40, so the old length has to be read from its own accessor.
  EXPECT_EQ(r.EndedSegmentDurationMs(), 120);
  EXPECT_EQ(r.SegmentDurationMs(), 40);
}

TEST(TagRepairTest, ThresholdFollowsTheFrameRate) {
  // Five frames of 40 ms would give only 200, so the floor decides.
  EXPECT_EQ(TagRepair().JumpThresholdMs(), 250);  // the floor at the default 25 fps
  struct Case {
    double upstream, believed;
    std::int64_t threshold;
  };
  // The threshold is five frame lengths but at least 250 ms: 240 fps gives about 21 ms and is
  // raised to the floor. A believed rate of 0 stands for unknown.
  const Case cases[] = {
      {2, 2, 2500},  // five frames at 2 fps
      {1, 1, 5000},
      {240, 240, 250},
      {0.5, 0, 250},   // out of range: unknown, the default applies
      {0.001, 0, 250},
      {1000, 0, 250},
  };
  for (const auto& c : cases) {
    TagRepair r;
    // Upstream metadata is never written out, yet its frame rate is still taken in, before any
    // header or media arrives.
    r.Push(ScriptWithRate(c.upstream));
    EXPECT_EQ(r.Facts().FrameRate, c.believed) << c.upstream;
    EXPECT_EQ(r.JumpThresholdMs(), c.threshold) << c.upstream;
  }
}

// The metadata tag keeps its size whatever it says, reads back as what was put in, and its
// seek index stays bounded however long the segment.
TEST(SegmentMetaTest, FixedSizeAndBoundedIndex) {
  SegmentMeta m(StreamFacts{1280, 720, 30, 7, 10});
  const std::string empty = m.Tag(0, 0);
  EXPECT_EQ(empty.size(), kMetaBodySize + kTagOverhead);
  // Key frames 2 s apart up to about 100000 s, at offsets that pass 4 GiB, so positions do not fit
  // in 32 bits.
  for (std::int64_t i = 0; i < 50000; ++i) m.AddKeyFrame(i * 2000, 1000 + i * 100000);
  EXPECT_LE(m.IndexSize(), kMaxIndexedKeyFrames);
  // The lower bound catches an index that stays within its limit by throwing nearly everything
  // away.
  EXPECT_GE(m.IndexSize(), kMaxIndexedKeyFrames / 2);
  const std::string full = m.Tag(100000.5, 5000000000);
  // Equal size is what lets a finished tag replace the empty one at the head of a file without
  // moving the bytes behind it.
  ASSERT_EQ(full.size(), empty.size());
  StreamFacts back;
  ASSERT_TRUE(ReadMetaData(full, back));
  EXPECT_EQ(back.Width, 1280);
  EXPECT_EQ(back.Height, 720);
  EXPECT_EQ(back.FrameRate, 30);
  // The walker expects a file header first. One tag and no rest show that the size fields agree
  // with the real length even with a full index.
  auto walk = fakes::WalkFLV(fakes::FlvFileHeader() + full);
  ASSERT_EQ(walk.tags.size(), 1u);
  EXPECT_EQ(walk.rest, 0u);
}

}  // namespace
}  // namespace skyvane::recorder
