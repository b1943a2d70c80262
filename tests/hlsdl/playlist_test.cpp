// Playlist text: lines, key attributes, IVs, variants and the choice among them, and the
// discontinuity markers of a media playlist.
#include <gtest/gtest.h>

#include "hlsdl/load.hpp"
#include "hlsdl/playlist.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;

namespace {

TEST(HlsPlaylist, SplitLinesTurnsCRLFIntoLF) {
  EXPECT_EQ(splitLines("a\r\nb\nc\r"), (std::vector<std::string>{"a", "b", "c\r"}));
  EXPECT_EQ(splitLines("a\n"), (std::vector<std::string>{"a", ""}));
}

TEST(HlsPlaylist, KeyAttributes) {
  struct Case {
    std::string line, method, uri, iv;
  } cases[] = {
      {R"(#EXT-X-KEY:METHOD=AES-128,URI="https://k.example/key?id=1",IV=0x0102)", "AES-128",
       "https://k.example/key?id=1", "0x0102"},
      {R"(#EXT-X-KEY:METHOD=NONE)", "NONE", "", ""},
      // Later attributes replace earlier ones; unknown names, parts without "=" and
      // other-case names are ignored; values are trimmed and unquoted.
      {R"(#EXT-X-KEY:METHOD=AES-128, URI = " k.bin " ,junk,uri="x",METHOD=SAMPLE-AES,KEYFORMAT="identity")",
       "SAMPLE-AES", " k.bin ", ""},
      {R"(#EXT-X-KEY:URI="a=b")", "", "a=b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KeyAttrs a = parseKeyAttrs(c.line);
    EXPECT_EQ(a.method, c.method);
    EXPECT_EQ(a.uri, c.uri);
    EXPECT_EQ(a.iv, c.iv);
  }
}

TEST(HlsPlaylist, ParseIV) {
  auto iv = parseIV(" 0X000102030405060708090A0B0C0D0E0F ");
  ASSERT_TRUE(iv) << iv.error().Text();
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*iv)[i], i);
  EXPECT_TRUE(parseIV("00000000000000000000000000000064"));

  struct Bad {
    std::string text, message;
  } bad[] = {
      {"0x0102", "加密视频的 IV 长度异常（4 个十六进制字符）"},
      {"0x000102030405060708090a0b0c0d0e0f00", "加密视频的 IV 长度异常（34 个十六进制字符）"},
      {"0x000102030405060708090a0b0c0d0e0g", "加密视频的 IV 不是合法十六进制"},
  };
  for (const auto& b : bad) {
    auto r = parseIV(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().Text(), b.message);
  }
}

TEST(HlsPlaylist, VariantsAndTheChoice) {
  struct Case {
    std::string name, text;
    std::optional<std::string> chosen;
  } cases[] = {
      {"highest bandwidth",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2000000\n"
       "hi.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1200000\nmid.m3u8\n",
       "http://h/a/hi.m3u8"},
      {"no bandwidth: the first", "#EXT-X-STREAM-INF:RESOLUTION=1x1\n\n# c\n one.m3u8 \n#EXT-X-STREAM-INF:X=1\ntwo\n",
       "http://h/a/one.m3u8"},
      {"equal: the first", "#EXT-X-STREAM-INF:BANDWIDTH=5\na\n#EXT-X-STREAM-INF:BANDWIDTH=5\nb\n", "http://h/a/a"},
      {"average bandwidth first counts",
       "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900,BANDWIDTH=100\na\n#EXT-X-STREAM-INF:BANDWIDTH=500\nb\n",
       "http://h/a/a"},
      {"a variant without address is passed over",
       "#EXT-X-STREAM-INF:BANDWIDTH=1\na\n#EXT-X-STREAM-INF:BANDWIDTH=9\n", "http://h/a/a"},
      {"absolute and root-relative addresses", "#EXT-X-STREAM-INF:BANDWIDTH=1\n/r/x.m3u8\n", "http://h/r/x.m3u8"},
      {"media playlist", "#EXTM3U\n#EXTINF:1,\nseg0.ts\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parseVariants(splitLines(c.text), "http://h/a/master.m3u8");
    ASSERT_TRUE(v) << v.error().Text();
    auto pick = pickVariant(*v);
    ASSERT_EQ(pick.has_value(), c.chosen.has_value());
    if (pick) {
      EXPECT_EQ((*v)[*pick].uri, *c.chosen);
    }
  }
}

TEST(HlsPlaylist, VariantAddressThatCannotBeResolved) {
  auto v = parseVariants(splitLines("#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://[bad/x.m3u8\n"), "http://h/m.m3u8");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "播放列表中的分片地址解析失败");
}

TEST(HlsPlaylist, ResolveURL) {
  struct Case {
    std::string base, ref, want;
  } cases[] = {
      {"http://h/a/b/index.m3u8?t=1", "seg0.ts", "http://h/a/b/seg0.ts"},
      {"http://h/a/b/index.m3u8", "../k.bin", "http://h/a/k.bin"},
      {"http://h/a/index.m3u8", "//cdn/x.ts", "http://cdn/x.ts"},
      {"http://h/a/index.m3u8", "https://o/y.ts?s=1", "https://o/y.ts?s=1"},
      // Characters URLs may not carry as they are are escaped rather than refused.
      {"http://h/a/index.m3u8", "片 1.ts", "http://h/a/%E7%89%87%201.ts"},
      // A base that does not parse leaves the reference as it is.
      {"::", "seg.ts", "seg.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveURL(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(HlsPlaylist, DiscontinuityMarksTheSegmentAfterIt) {
  Downloader dl;
  auto segs = parseMediaPlaylist(Context::Background(), dl,
                                 "#EXTM3U\n#EXT-X-DISCONTINUITY-SEQUENCE:4\n#EXTINF:1,\na.ts\n"
                                 "#EXT-X-DISCONTINUITY\n#EXTINF:1,\nb.ts\n#EXTINF:1,\nc.ts\n"
                                 "#EXT-X-DISCONTINUITY\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\nd.ts\n",
                                 "http://h/p/index.m3u8");
  ASSERT_TRUE(segs) << segs.error().Text();
  std::vector<bool> marked;
  for (const auto& s : *segs) marked.push_back(s.discontinuity);
  EXPECT_EQ(marked, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(segs->back().uri, "http://h/p/d.ts");
}

}  // namespace
