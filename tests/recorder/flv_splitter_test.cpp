// The tag splitter and the configuration-tag rules, including a property test over random
// streams cut into random chunks, truncated at random points, or garbled.
#include "recorder/flv_splitter.hpp"

#include <random>

#include <gtest/gtest.h>

#include "fakes/flv_media.hpp"
#include "recorder/flv_cache.hpp"

namespace skyvane::recorder {
namespace {

using fakes::MakeTag;

// Each row wraps its body in a tag and checks the class that comes back. A script tag qualifies by
// type alone, even with an empty body, while one-byte audio and video bodies never qualify.
TEST(FlvConfigTagTest, QualifyingRules) {
  struct Case {
    const char* name;
    std::uint8_t type;
    // Where a row gives an explicit length, the body keeps its zero bytes; a string built from the
    // bare literal would end at the first one.
    std::string body;
    ConfigTag want;
  };
  // In the extended video rows the low four bits of the first byte decide: 0x80 and 0x90 are
  // headers, while 0x81, 0x91 and 0x93 are not. The av01 literal is split because "a" is a hex
  // digit and would otherwise be read as part of the escape before it.
  const Case cases[] = {
      {"script", 18, "\x02\x00\x0aonMetaData", ConfigTag::Script},
      {"script_empty", 18, "", ConfigTag::Script},
      {"aac_sequence", 8, std::string("\xaf\x00\x12\x10", 4), ConfigTag::AACSequenceHeader},
      {"aac_mono_sequence", 8, std::string("\xa0\x00", 2), ConfigTag::AACSequenceHeader},
      {"aac_raw", 8, std::string("\xaf\x01\x21", 3), ConfigTag::None},
      {"mp3", 8, std::string("\x2f\x00", 2), ConfigTag::None},
      {"audio_one_byte", 8, std::string("\xaf", 1), ConfigTag::None},
      {"avc_sequence", 9, std::string("\x17\x00\x00\x00\x00", 5), ConfigTag::VideoSequenceHeader},
      {"avc_inter_sequence", 9, std::string("\x27\x00", 2), ConfigTag::VideoSequenceHeader},
      {"avc_nalu", 9, std::string("\x17\x01\x00\x00\x00", 5), ConfigTag::None},
      {"hevc_sequence", 9, std::string("\x1c\x00\x00\x00\x00", 5), ConfigTag::VideoSequenceHeader},
      {"h263", 9, std::string("\x12\x00", 2), ConfigTag::None},
      {"extended_sequence_start", 9, std::string("\x80hvc1", 5), ConfigTag::VideoSequenceHeader},
      {"extended_sequence_start_marked_key", 9, std::string("\x90hvc1", 5), ConfigTag::VideoSequenceHeader},
      {"extended_av1_sequence_start_marked_key", 9, std::string("\x90" "av01", 5), ConfigTag::VideoSequenceHeader},
      {"extended_key_frame", 9, std::string("\x91hvc1", 5), ConfigTag::None},
      {"extended_key_frame_x", 9, std::string("\x93hvc1", 5), ConfigTag::None},
      {"extended_coded_frames", 9, std::string("\x81hvc1", 5), ConfigTag::None},
      {"video_one_byte", 9, std::string("\x17", 1), ConfigTag::None},
      {"other_type", 15, std::string("\x17\x00", 2), ConfigTag::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyConfigTag(MakeTag(c.type, 0, c.body)), c.want) << c.name;
  }
}

TEST(FlvConfigTagTest, CacheKeepsTheFirstOfEachKindInFileOrder) {
  ConfigTagCache cache;
  const std::string v1 = MakeTag(9, 0, std::string("\x17\x00v1", 4));
  const std::string a1 = MakeTag(8, 0, std::string("\xaf\x00", 2));
  const std::string s1 = MakeTag(18, 0, "meta1");
  // Offered as video, audio, script, with an ordinary video tag between. The later tag of each
  // kind has different bytes, so a cache that replaced its entry would fail the comparison below.
  for (const auto& t : {v1, MakeTag(9, 1, std::string("\x17\x01", 2)), a1, s1, MakeTag(9, 5, std::string("\x17\x00v2", 4)),
                        MakeTag(8, 5, std::string("\xaf\x00\x01", 3)), MakeTag(18, 5, "meta2")}) {
    cache.Offer(t);
  }
  std::string out;
  cache.AppendTo(out);
  // The output order is fixed as script, audio, video, whatever the order of arrival.
  EXPECT_EQ(out, s1 + a1 + v1);
}

// A random but well-formed stream: header, first previous-tag-size, tags of random kinds and
// sizes (a few large ones).
std::pair<std::string, std::vector<std::string>> RandomStream(std::mt19937& rng) {
  // The header and the four zero bytes are separate units because the splitter returns them
  // separately, ahead of the first tag.
  std::vector<std::string> units{std::string(fakes::FlvFileHeader().substr(0, 9)), std::string(4, '\0')};
  int n = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t types[] = {8, 9, 18};
    // About one tag in ten may reach 300000 bytes, so it can span several chunks of at most 70000;
    // the rest stay small enough for many to share one chunk.
    std::size_t size = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                           ? std::uniform_int_distribution<std::size_t>(0, 300000)(rng)
                           : std::uniform_int_distribution<std::size_t>(0, 600)(rng);
    std::string body(size, '\0');
    for (auto& c : body) c = static_cast<char>(rng());
    units.push_back(MakeTag(types[rng() % 3], static_cast<std::uint32_t>(i * 40), body));
  }
  std::string all;
  for (const auto& u : units) all += u;
  return {all, units};
}

// Feeds `data` in random chunks; returns the units seen.
std::vector<std::string> Feed(FlvSplitter& s, std::string_view data, std::mt19937& rng) {
  std::vector<std::string> seen;
  std::string copy;
  while (!data.empty()) {
    std::size_t n = std::min<std::size_t>(data.size(), std::uniform_int_distribution<std::size_t>(1, 70000)(rng));
    copy.assign(data.substr(0, n));  // the splitter must not keep views into a chunk
    std::string_view chunk(copy);
    while (auto u = s.Next(chunk)) seen.emplace_back(u->bytes);
    // Next returns nothing only after taking in the whole chunk, partial unit included. This is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(chunk.empty());
    // Overwrites the chunk in place, so a partial unit held as a view would surface as X bytes in
    // a later unit.
    copy.assign(copy.size(), 'X');
    data.remove_prefix(n);
  }
  return seen;
}

TEST(FlvSplitterPropertyTest, ChunkingNeverChangesTheUnits) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(20240501);
  for (int round = 0; round < 200; ++round) {
    auto [all, units] = RandomStream(rng);
    FlvSplitter s;
    auto seen = Feed(s, all, rng);
    ASSERT_EQ(seen, units) << "round " << round;
    EXPECT_TRUE(s.EndError() == ErrEOF);
    EXPECT_EQ(s.Pending(), 0u);
  }
}

TEST(FlvSplitterPropertyTest, TruncationGivesEOFOnlyAtUnitBoundaries) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    auto [all, units] = RandomStream(rng);
    std::size_t cut = std::uniform_int_distribution<std::size_t>(0, all.size())(rng);
    // Zero counts as a boundary, so empty input ends with plain EOF. The next ones are 9 and 13: a
    // cut at 11 returns the header, leaves 2 bytes pending and gives ErrUnexpectedEOF.
    std::set<std::size_t> boundaries{0};
    std::size_t pos = 0;
    for (const auto& u : units) boundaries.insert(pos += u.size());
    FlvSplitter s;
    auto seen = Feed(s, std::string_view(all).substr(0, cut), rng);
    std::string joined;
    for (const auto& u : seen) joined += u;
    EXPECT_TRUE(all.starts_with(joined));
    EXPECT_EQ(joined.size() + s.Pending(), cut);
    EXPECT_TRUE(s.EndError() == (boundaries.count(cut) ? ErrEOF : ErrUnexpectedEOF)) << "cut " << cut;
  }
}

TEST(FlvSplitterPropertyTest, GarbledInputStaysConsistent) {
  // Arbitrary bytes: the splitter holds at most one unit, and every tag it returns has
  // exactly the size its header declares.
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    auto [all, units] = RandomStream(rng);
    // A changed byte may fall in a size field and shift all later tags, so the original units are
    // no longer comparable; only sizes and totals are checked.
    for (int flips = std::uniform_int_distribution<int>(1, 20)(rng); flips > 0 && !all.empty(); --flips) {
      all[rng() % all.size()] = static_cast<char>(rng());
    }
    FlvSplitter s;
    std::size_t total = 0;
    std::string_view in(all);
    int index = 0;
    while (auto u = s.Next(in)) {
      total += u->bytes.size();
      // The first two units are not tags and declare no body size.
      if (index >= 2) {
        // Stops the test before TagBodySize reads a header from too short a unit.
        ASSERT_GE(u->bytes.size(), kTagOverhead);
        EXPECT_EQ(u->bytes.size(), TagBodySize(u->bytes) + kTagOverhead);
        ClassifyConfigTag(u->bytes);  // must not read out of bounds on any tag
      }
      ++index;
    }
    EXPECT_EQ(total + s.Pending(), all.size());
    // A body size has 24 bits, so an incomplete tag always stays below this bound.
    EXPECT_LT(s.Pending(), (1u << 24) + kTagOverhead);
  }
}

}  // namespace
}  // namespace skyvane::recorder
