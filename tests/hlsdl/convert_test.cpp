// The downloader end to end against a local HLS origin: clear and AES-128 streams, master
// playlists, retries, spliced streams, size and silence limits, the streams it refuses, and
// what is left on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "hlsdl/hlsdl_test_support.hpp"
#include "hlsdl/load.hpp"
#include "net/http_client.hpp"

using namespace skyvane;
using namespace skyvane::hlsdl;
using namespace skyvane::hlsdl::testing;
using namespace std::chrono_literals;

namespace {

constexpr fakes::Key16 kConvertKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                               0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
constexpr fakes::Key16 kIV = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class HlsConvert : public HlsFixture {
 protected:
  // The default clip: six segments of about one second with H.264 and AAC. Tests change what the
  // server does with it, not the clip itself.
  const fakes::HlsMedia& media_ = fakes::GenerateMedia({});
};

// A size line of /proc/self/status in kB ("VmRSS:" now, "VmHWM:" the peak since start or
// since ResetPeak set it back to the present size).
std::int64_t ProcStatusKiB(std::string_view field) {
  // A line reads like "VmRSS:    1234 kB": stoll skips the blanks after the field name and stops
  // at the unit. A field that is not there gives -1.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
  }
  return -1;
}
// Linux takes a 5 written to clear_refs as the request to reset the peak resident size of the
// process.
bool ResetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

TEST_F(HlsConvert, ClearStreamBecomesAPlayableMp4) {
  ASSERT_EQ(media_.segments.size(), 6u);
  std::string url = server_.PublishMedia("/v/", media_);
  std::vector<double> progress;
  auto part = out_.string() + ".part";
  // Convert is called directly instead of through Run, because the callback has to look at the
  // disk while the work is still going on.
  auto r = Convert(
      Context::Background(), url, out_,
      [&](double p) {
        progress.push_back(p);
        // The work happens beside the output, which appears only at the end.
        if (p < 100) {
          EXPECT_TRUE(std::filesystem::exists(part)) << p;
          EXPECT_FALSE(std::filesystem::exists(out_)) << p;
        }
      },
      Options());
  ASSERT_TRUE(r) << r.error().Text();

  std::vector<double> want;
  // The segments share the range from 2 to 96 evenly: the first reports 1/6 * 94 + 2 = 17.67, the
  // third 49 and the sixth 96. The two steps after the last segment report 98 and 100.
  for (int i = 1; i <= 6; ++i) want.push_back(i / 6.0 * 94 + 2);
  want.insert(want.end(), {98, 100});
  ASSERT_EQ(progress.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], want[i]);
  // The ".part" file must be gone as well, so the finished video is the only name left in the
  // directory.
  EXPECT_EQ(Files(), std::vector<std::string>{"video.mp4"});

  Probe got = ProbeFile(out_);
  // ffprobe reads the source through its own playlist, so the length is held against the input as
  // well as against the nominal six seconds.
  Probe source = ProbeFile(std::filesystem::path(media_.dir) / "index.m3u8");
  EXPECT_EQ(got.codecs, (std::vector<std::string>{"h264", "aac"}));
  EXPECT_TRUE(got.decodes) << got.errors;
  EXPECT_NEAR(got.duration, source.duration, 0.1);
  EXPECT_NEAR(got.duration, 6.0, 0.1);

  // Every request names a phone browser and the host as referrer.
  for (const auto& req : server_.Requests()) {
    EXPECT_EQ(req.Header("User-Agent"), kUserAgent);
    EXPECT_EQ(req.Header("Referer"), fmt::format("http://127.0.0.1:{}/", server_.Port()));
  }
}

TEST_F(HlsConvert, MediaKinds) {
  // An empty codec name leaves that stream out of the clip. For the offset case, 2^33 ticks of the
  // 90 kHz clock are 95443.7 s, and a clip that starts 1.4 s after its offset of 95441 s passes
  // that point 1.3 s in. The output must still last six seconds.
  struct Case {
    fakes::MediaRecipe recipe;
    std::vector<std::string> codecs;
  } cases[] = {
      {{.audio = ""}, {"h264"}},
      {{.video = "", .audio = "aac"}, {"aac"}},
      {{.video = "", .audio = "libmp3lame"}, {"mp3"}},
      {{.audio = "libmp3lame"}, {"h264", "mp3"}},
      {{.ts_offset = 95441}, {"h264", "aac"}},  // timestamps wrap at 2^33 after 1.3 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{}/{}", c.recipe.video, c.recipe.audio, c.recipe.ts_offset));
    const auto& media = fakes::GenerateMedia(c.recipe);
    // The recipe's values go into both the address and the file name, so no case is served or
    // measured with another one's files.
    std::string dir = fmt::format("/{}-{}-{}/", c.recipe.video, c.recipe.audio, c.recipe.ts_offset);
    auto out = dir_.Path() / fmt::format("{}{}{}.mp4", c.recipe.video, c.recipe.audio, c.recipe.ts_offset);
    auto r = Run(server_.PublishMedia(dir, media), out);
    ASSERT_TRUE(r) << r.error().Text();
    Probe p = ProbeFile(out);
    EXPECT_EQ(p.codecs, c.codecs);
    EXPECT_TRUE(p.decodes) << p.errors;
    EXPECT_NEAR(p.duration, 6.0, 0.1);
  }
}

TEST_F(HlsConvert, EncryptedStreams) {
  // Without an IV in the playlist each segment uses its media sequence number, so the second case
  // decrypts its segments with 100, 101 and so on up to 105. The third case spells the bytes of
  // kIV as text in another form, and has to decrypt the same way as the first.
  struct Case {
    std::string name;
    fakes::PublishOptions publish;
  } cases[] = {
      {"with IV", {.key = kConvertKey, .iv = kIV}},
      {"media sequence IVs", {.key = kConvertKey, .media_sequence = 100}},
      {"IV in upper case with 0X", {.key = kConvertKey, .iv = kIV, .iv_text = "0X09080706050403020100010203040506"}},
      {"key beside the playlist's parent", {.key = kConvertKey, .key_uri = "../keys/k.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index, taken from its place in the array, gives each case its own directory, so
    // the key's hits start from zero. The extra "enc" level gives "../keys/k.bin" a parent to
    // climb to: in case 3 it resolves to /3/keys/k.bin.
    std::string dir = "/" + std::to_string(&c - cases) + "/enc/";
    auto out = dir_.Path() / (std::to_string(&c - cases) + ".mp4");
    auto r = Run(server_.PublishMedia(dir, media_, c.publish), out);
    ASSERT_TRUE(r) << r.error().Text();
    Probe p = ProbeFile(out);
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_TRUE(p.decodes) << p.errors;
    // The key is fetched once for all six segments.
    std::string key_path = c.publish.key_uri.starts_with("../") ? "/" + std::to_string(&c - cases) + "/keys/k.bin"
                                                                 : dir + c.publish.key_uri;
    EXPECT_EQ(server_.Hits(key_path), 1);
  }
}

TEST_F(HlsConvert, KeyMethodNoneEndsEncryption) {
  // A key tag holds for every segment after it until the next key tag, so this one at the top
  // covers segments 0 to 2.
  std::string m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x";
  for (auto b : kIV) m3u8 += fmt::format("{:02x}", b);
  m3u8 += "\n";
  for (std::size_t i = 0; i < media_.segments.size(); ++i) {
    // From segment 3 on the bodies are served clear. If the key stayed in force, they would be run
    // through the cipher and come out as noise.
    if (i == 3) m3u8 += "#EXT-X-KEY:METHOD=NONE\n";
    std::string body = i < 3 ? fakes::EncryptSegment(media_.segments[i], kConvertKey, kIV) : media_.segments[i];
    server_.Serve(fmt::format("/n/s{}.ts", i), body);
    m3u8 += fmt::format("#EXTINF:1,\ns{}.ts\n", i);
  }
  // The key file is the 16 raw bytes, not hex text as the IV is in the playlist.
  server_.Serve("/n/k", std::string(kConvertKey.begin(), kConvertKey.end()));
  server_.Serve("/n/index.m3u8", m3u8 + "#EXT-X-ENDLIST\n");
  auto r = Run(server_.URL("/n/index.m3u8"), out_);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(ProbeFile(out_).decodes);
}

TEST_F(HlsConvert, MasterPlaylistFollowsTheHighestBandwidth) {
  // Only the variant with the highest bandwidth is served. It stands second of three in the
  // master, so taking the first or the last entry would not find it.
  server_.PublishMedia("/hi/", media_);
  server_.Serve("/m/master.m3u8",
                "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n../low/index.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=160x120\n../hi/index.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=1200000\n../mid/index.m3u8\n");
  // A master may point at another master.
  server_.Serve("/top.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nm/master.m3u8\n");
  // The path runs from /top.m3u8 to /m/master.m3u8 to /hi/index.m3u8. Each address is resolved
  // against the playlist that names it, so "../hi/" is counted from /m/ and not from the root.
  auto r = Run(server_.URL("/top.m3u8"), out_);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(server_.Hits("/hi/index.m3u8"), 1);
  EXPECT_EQ(server_.Hits("/low/index.m3u8") + server_.Hits("/mid/index.m3u8"), 0);
  EXPECT_TRUE(ProbeFile(out_).decodes);

  // A master that names itself does not send the download round in circles.
  server_.Serve("/loop.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nloop.m3u8\n");
  auto loop = Run(server_.URL("/loop.m3u8"), out_);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(), "主播放列表嵌套层级过深，无法找到视频分片");
  // The first load counts one, and each of the kMaxMasterDepth levels followed after it asks for
  // the same address once more before the download gives up.
  EXPECT_EQ(server_.Hits("/loop.m3u8"), kMaxMasterDepth + 1);
}

TEST_F(HlsConvert, SegmentThatFailsTwiceIsRetried) {
  std::string url = server_.PublishMedia("/r/", media_);
  // The listed statuses answer the first requests in turn, and after them the segment is served as
  // usual: two failures and one success make the three hits below.
  server_.FailFirst("/r/seg2.ts", {503, 503});
  auto r = Run(url, out_);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(server_.Hits("/r/seg2.ts"), 3);
  // The wait doubles after each failure. The fixture's sleep only records it, so the test takes
  // none of this time.
  EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{800ms, 1600ms}));
  EXPECT_TRUE(ProbeFile(out_).decodes);
}

TEST_F(HlsConvert, SegmentThatKeepsFailingLeavesNothing) {
  // With several fetches at once, segment 4 could be asked for before segment 3 has used up its
  // attempts, and the zero hits below would depend on timing.
  concurrency_ = 1;
  std::string url = server_.PublishMedia("/r/", media_);
  // Three failures use up all the attempts. The statuses differ so that the message shows which
  // one is reported: the last, 404.
  server_.FailFirst("/r/seg3.ts", {503, 500, 404});
  auto r = Run(url, out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "下载分片失败（HTTP 404），请检查网络或稍后重试");
  EXPECT_EQ(server_.Hits("/r/seg4.ts"), 0);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Files().empty()) << Files().front();
  // The progress stopped after the last segment that was fed.
  ASSERT_FALSE(progress_.empty());
  // Segments 0, 1 and 2 were fed, which gives 3/6 * 94 + 2 = 49.
  EXPECT_DOUBLE_EQ(progress_.back(), 3 / 6.0 * 94 + 2);
}

TEST_F(HlsConvert, PlaylistIsRetriedAndFollowedThroughRedirects) {
  server_.PublishMedia("/real/", media_);
  server_.Redirect("/short.m3u8", "/real/index.m3u8");
  // The failure hits the short address, before the redirect is given, so the retry has to start
  // again from there.
  server_.FailFirst("/short.m3u8", {500});
  auto r = Run(server_.URL("/short.m3u8"), out_);
  ASSERT_TRUE(r) << r.error().Text();
  // Segments resolve against the address the playlist came from in the end.
  EXPECT_EQ(server_.Hits("/real/seg0.ts"), 1);
  // Playlists wait 500 ms before the second attempt, while segments start at 800 ms.
  EXPECT_EQ(Waits(), std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(HlsConvert, RefusedBeforeAnySegmentIsFetched) {
  server_.PublishMedia("/v/", media_);  // segments /v/seg*.ts exist
  std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  std::string segs = "#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n";
  // A key twice the length AES-128 takes. It can be fetched without trouble, so the refusal comes
  // from its size alone.
  server_.Serve("/v/k32", std::string(32, 'k'));
  // The cases with a key tag have no end mark either, yet they expect the message about the key or
  // its method. Those errors therefore have to be found before the check for a live playlist, and
  // moving that check forward would change the messages.
  struct Case {
    std::string playlist, message;
  } cases[] = {
      {head + "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n" + segs + "#EXT-X-ENDLIST\n",
       "该视频的 fMP4 初始化分片只占文件的一部分（BYTERANGE），暂不支持下载，请换一条播放线路"},
      {head + "#EXT-X-MAP:URI=\"a.mp4\"\n#EXTINF:1,\nseg0.ts\n#EXT-X-MAP:URI=\"b.mp4\"\n#EXTINF:1,\nseg1.ts\n"
                  "#EXT-X-ENDLIST\n",
       "该视频中途更换了 fMP4 初始化分片，暂不支持下载，请换一条播放线路"},
      {head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n" + segs,
       "该视频使用 SAMPLE-AES 加密，暂不支持下载，请换一条播放线路"},
      {"<html>not a playlist</html>\nseg0.ts\n", "该地址不是有效的 HLS(m3u8) 视频，无法下载"},
      {head + "#EXT-X-ENDLIST\n", "播放列表中没有可下载的分片，该线路可能已失效"},
      // No end mark: a live window, refused before any of it is fetched.
      {head + segs, std::string(kLiveRefused)},
      {head + "#EXT-X-PLAYLIST-TYPE:EVENT\n" + segs, std::string(kLiveRefused)},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k32\"\n" + segs, "解密密钥长度异常（32 字节）"},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k32\",IV=0x12\n" + segs, "解密密钥长度异常（32 字节）"},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"missing\"\n" + segs,
       "下载解密密钥失败: 下载播放列表失败（HTTP 404），请检查网络或稍后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case replaces the playlist at the same address. The hits of seg0 add up over the cases,
    // so a zero at the end of any case also covers the ones before it.
    server_.Serve("/v/p.m3u8", c.playlist);
    auto r = Run(server_.URL("/v/p.m3u8"), out_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.message);
    EXPECT_EQ(server_.Hits("/v/seg0.ts"), 0);
    // Not even the output's directory may have been made: these refusals come before anything is
    // written to disk.
    EXPECT_FALSE(std::filesystem::exists(out_.parent_path()));
  }
}

// A long programme in short segments makes a playlist of many MiB: it is read whole (a cut
// one would lose its end mark and pass for live), and one beyond any real size is refused.
TEST_F(HlsConvert, LongPlaylistsAreReadWholeOrRefused) {
  constexpr int kSegments = 300000;  // over 6 MiB
  std::string big = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < kSegments; ++i) big += fmt::format("#EXTINF:1,\nseg{}.ts\n", i);
  big += "#EXT-X-ENDLIST\n";
  ASSERT_GT(big.size(), std::size_t{6} << 20);
  server_.Serve("/long/index.m3u8", std::move(big));
  // The playlist is loaded without Convert, since none of its 300000 segments is served and only
  // the parsed list matters here.
  Downloader dl(Options().retry);
  auto segs = loadMediaPlaylist(Context::Background(), dl, server_.URL("/long/index.m3u8"));
  ASSERT_TRUE(segs) << segs.error().Text();
  ASSERT_EQ(segs->size(), static_cast<std::size_t>(kSegments));
  // The last entry shows both that the tail of the text was read and that its relative name was
  // made into a full address.
  EXPECT_TRUE(segs->back().uri.ends_with("/long/seg299999.ts"));

  // The playlist opens with valid tags and is then filled up to 40 MiB with its length declared,
  // so it is the size and not the content that gets it refused.
  server_.ServeLarge("/huge/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n", std::int64_t{40} << 20, true);
  auto r = Run(server_.URL("/huge/index.m3u8"), out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "播放列表过大");
  EXPECT_FALSE(std::filesystem::exists(out_.parent_path()));
}

TEST_F(HlsConvert, BadPlaylistAddresses) {
  // The bracket of the IPv6 host is never closed, so the address cannot be parsed. That is no
  // passing fault, and no retry is spent on it.
  auto bad = Run("http://[::1/x.m3u8", out_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "播放列表地址不合法");
  EXPECT_TRUE(Waits().empty());

  // Nobody listens there: three attempts, then the last transport error.
  std::string url;
  {
    // The server lives only for this block. Its address outlives it in url and leads to a port
    // that no longer answers.
    fakes::FakeHlsServer gone;
    url = gone.URL("/x.m3u8");
  }
  auto refused = Run(url, out_);
  ASSERT_FALSE(refused);
  // The middle of the message is the transport's own wording, which may vary from system to
  // system, so only the parts before and after it are compared.
  EXPECT_TRUE(refused.error().Text().starts_with("下载播放列表失败（Get \"" + url + "\": "))
      << refused.error().Text();
  EXPECT_TRUE(refused.error().Text().ends_with("），请检查网络或稍后重试")) << refused.error().Text();
  // Three attempts have two waits between them. Run does not clear the recorded waits, so this
  // exact list also depends on the first address having added none.
  EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
}

TEST_F(HlsConvert, UncarriedCodecIsRefusedAtTheFirstSegment) {
  // One fetch at a time, or segment 1 might already be on its way when segment 0 is refused.
  concurrency_ = 1;
  const auto& mpeg2 = fakes::GenerateMedia({.video = "mpeg2video"});
  ASSERT_FALSE(mpeg2.segments.empty());
  std::string url = server_.PublishMedia("/h/", mpeg2);
  auto r = Run(url, out_);
  ASSERT_FALSE(r);
  // The number in the message is the stream type from the transport stream's program map, where 2
  // stands for MPEG-2 video.
  EXPECT_EQ(r.error().Text(), "该视频包含暂不支持下载的编码（类型 2，常见为 H.265/AC3），请换一条播放线路重试");
  EXPECT_EQ(server_.Hits("/h/seg0.ts"), 1);
  EXPECT_EQ(server_.Hits("/h/seg1.ts"), 0);
  // Progress is reported once a segment has been taken in, and here the first one never was.
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(HlsConvert, SegmentsThatAreNotTransportStream) {
  std::string url = server_.PublishMedia("/g/", media_);
  // Transport stream packets begin with the sync byte 0x47, which this body does not contain. The
  // message counts from one, so seg1.ts is segment 2 of 6.
  server_.Serve("/g/seg1.ts", std::string(5000, 'x'));
  auto r = Run(url, out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "解析第 2/6 个分片失败: 分片内容不是 MPEG-TS 格式");
  EXPECT_TRUE(Files().empty());
}

TEST_F(HlsConvert, CancelStopsAtTheNextSegment) {
  concurrency_ = 1;
  std::string url = server_.PublishMedia("/c/", media_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto r = Convert(
      ctx, url, out_,
      [&, cancel = cancel](double p) {
        // The first segment reports 17.67 and the second 33.33, so the cancel falls after segment
        // 1. With one fetch at a time, segment 2 has not been asked for by then.
        if (p > 30) cancel();
      },
      Options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  EXPECT_EQ(server_.Hits("/c/seg2.ts"), 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(HlsConvert, SplicedStreamsBecomeOneTimeline) {
  const fakes::MediaRecipe kMain{};                                    // 6 s from 1.4 s
  const fakes::MediaRecipe kZero{.seconds = 3, .zero_start = true};    // 3 s from 0
  const fakes::MediaRecipe kAhead{.seconds = 3, .ts_offset = 100};     // 3 s from 101.4 s
  const fakes::MediaRecipe kLateSound{.seconds = 3, .audio_delay = 1};  // the sound from 1 s in
  // A case is a list of these, played one after the other. Taking segments 0 to 3 and later 3 to 6
  // of the same clip puts another clip in its middle, as an inserted advertisement would be.
  struct Clip {
    const fakes::MediaRecipe* recipe;
    std::size_t from, to;  // segments [from, to) of that clip (one second each)
    bool marked;           // an #EXT-X-DISCONTINUITY before it
  };
  struct Case {
    std::string name;
    std::vector<Clip> clips;
    double sound_gap = 0.1;  // the longest silence the sound may have
  } cases[] = {
      {"restart at zero, marked", {{&kMain, 0, 6, false}, {&kZero, 0, 3, true}}},
      {"restart at zero", {{&kMain, 0, 6, false}, {&kZero, 0, 3, false}}},
      {"jump ahead", {{&kMain, 0, 6, false}, {&kAhead, 0, 3, false}}},
      {"jump back, marked", {{&kAhead, 0, 3, false}, {&kMain, 0, 6, true}}},
      {"jump back", {{&kAhead, 0, 3, false}, {&kMain, 0, 6, false}}},
      {"inserted clip whose sound starts late, marked",
       {{&kMain, 0, 3, false}, {&kLateSound, 0, 3, true}, {&kMain, 3, 6, true}}, 1.1},
      {"inserted clip whose sound starts late",
       {{&kMain, 0, 3, false}, {&kLateSound, 0, 3, false}, {&kMain, 3, 6, false}}, 1.1},
      {"last clip's sound starts late", {{&kMain, 0, 6, false}, {&kLateSound, 0, 3, false}}, 1.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fmt::format("/splice{}/", &c - cases);
    std::string m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    double seconds = 0;
    int n = 0;
    for (const auto& clip : c.clips) {
      const auto& media = fakes::GenerateMedia(*clip.recipe);
      ASSERT_GE(media.segments.size(), clip.to);
      if (clip.marked) m3u8 += "#EXT-X-DISCONTINUITY\n";
      // n runs on over all clips of the case while i counts within one clip, so the served names
      // stay unique and in playing order.
      for (std::size_t i = clip.from; i < clip.to; ++i, ++n) {
        server_.Serve(fmt::format("{}{}.ts", dir, n), media.segments[i]);
        m3u8 += fmt::format("#EXTINF:{}\n{}.ts\n", media.extinf[i], n);
      }
      // Each segment counts as one second, so a main clip of six and an inserted one of three must
      // give about nine seconds, whatever their own timestamps say.
      seconds += static_cast<double>(clip.to - clip.from);
    }
    server_.Serve(dir + "index.m3u8", m3u8 + "#EXT-X-ENDLIST\n");
    auto out = dir_.Path() / fmt::format("splice{}.mp4", &c - cases);
    auto r = Run(server_.URL(dir + "index.m3u8"), out);
    ASSERT_TRUE(r) << r.error().Text();

    Probe p = ProbeFile(out);
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"h264", "aac"}));
    EXPECT_TRUE(p.decodes) << p.errors;
    EXPECT_NEAR(p.duration, seconds, 0.25);
    auto streams = PacketTimes(out);
    ASSERT_EQ(streams.size(), 2u);
    // A picture lasts 0.04 s; at a splice the picture may wait for the end of the sound
    // before it, which runs on a little longer in these clips.
    const double max_gap[] = {0.2, c.sound_gap};
    for (std::size_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(s == 0 ? "picture" : "sound");
      const auto& dts = streams[s].dts;
      ASSERT_FALSE(dts.empty());
      double gap = 0;
      for (std::size_t i = 1; i < dts.size(); ++i) {
        // Decoding times must rise strictly, which fails if a clip that starts earlier keeps its
        // own times. The gap catches the opposite: the main clip ends near 7.4 s and the one ahead
        // starts at 101.4 s, which would leave a hole of about 94 s.
        ASSERT_GT(dts[i], dts[i - 1]) << "packet " << i;
        gap = std::max(gap, dts[i] - dts[i - 1]);
      }
      EXPECT_LE(gap, max_gap[s]);
    }
    // In step: picture and sound end together, as they do in every clip.
    EXPECT_NEAR(streams[0].end, streams[1].end, 0.15);
  }
}

TEST_F(HlsConvert, OversizeSegmentFailsWithoutBeingRead) {
  concurrency_ = 1;
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "Content-Length" : "until the connection closes");
    const std::string dir = declared ? "/big-declared/" : "/big-open/";
    std::string url = server_.PublishMedia(dir, media_);
    // The body is 1 GiB. With its length declared it can be refused from the header; without it,
    // only counting the bytes as they arrive can stop it.
    server_.ServeLarge(dir + "seg2.ts", "", std::int64_t{1} << 30, declared);
    ConvertOptions o = Options();
    // The limit of 1 MiB leaves room for the ordinary segments 0 and 1, so the third is the one
    // that fails.
    o.limits.max_segment_bytes = 1 << 20;
    auto r = Convert(Context::Background(), url, out_, nullptr, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "第 3/6 个分片超过大小上限（1 MiB），无法下载");
    EXPECT_TRUE(Is(r.error(), ErrSegmentTooLarge));
    // One attempt, cut off near the limit: the rest of the gigabyte was never read.
    EXPECT_EQ(server_.Hits(dir + "seg2.ts"), 1);
    // The bound is far above the 1 MiB limit because the server can have written more than the
    // client has read, as much as the buffers between them hold.
    EXPECT_LT(server_.Sent(dir + "seg2.ts"), std::int64_t{64} << 20);
    EXPECT_EQ(server_.Hits(dir + "seg3.ts"), 0);
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(HlsConvert, LargeSegmentIsStreamedNotHeld) {
  // A first download loads what every download needs, so the peak below is the segment's.
  ASSERT_TRUE(Run(server_.PublishMedia("/warm/", media_), dir_.Path() / "warm.mp4"));
  std::string url = server_.PublishMedia("/huge/", media_);
  constexpr std::int64_t kSize = std::int64_t{160} << 20;
  // The body opens with the real segment 0 and is filled up to 160 MiB, so the output still has to
  // play for its six seconds. No length is declared.
  server_.ServeLarge("/huge/seg0.ts", media_.segments[0], kSize, false);
  // The peak is reset before the present size is read, and both come right before the download, so
  // that their difference covers this run and not the warm-up.
  ASSERT_TRUE(ResetPeak());
  const std::int64_t before = ProcStatusKiB("VmRSS:");
  auto r = Run(url, out_);
  // Read at once after the run, before the checks below use memory of their own.
  const std::int64_t peak = ProcStatusKiB("VmHWM:");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(server_.Sent("/huge/seg0.ts"), kSize);
  Probe p = ProbeFile(out_);
  EXPECT_TRUE(p.decodes) << p.errors;
  EXPECT_NEAR(p.duration, 6.0, 0.1);
  // A segment held whole would add its 160 MiB. AddressSanitizer keeps freed memory in a
  // quarantine (256 MiB by default), so under it the peak says nothing about what was held.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak - before, 48 << 10) << "kB";
#else
  (void)peak;
  (void)before;
#endif
}

TEST_F(HlsConvert, SegmentCutOffMidwayIsResumedWithoutRepeats) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "AES-128" : "clear");
    const std::string dir = encrypted ? "/cut-enc/" : "/cut/";
    fakes::PublishOptions publish;
    if (encrypted) publish = {.key = kConvertKey, .iv = kIV};
    std::string url = server_.PublishMedia(dir, media_, publish);
    // Half of a segment made of whole 188-byte packets is a multiple of 94, so 5 bytes more always
    // end inside a packet. The sum is also odd, so in the encrypted case the cut falls inside a
    // 16-byte cipher block and the decryption has to go on from a partial one.
    for (int i : {1, 4}) server_.CutFirst(fmt::format("{}seg{}.ts", dir, i), media_.segments[i].size() / 2 + 5);
    auto out = dir_.Path() / (encrypted ? "cut-enc.mp4" : "cut.mp4");
    auto r = Run(url, out);
    ASSERT_TRUE(r) << r.error().Text();
    // One hit for the attempt that was cut and one for the attempt that went on from there.
    EXPECT_EQ(server_.Hits(dir + "seg1.ts"), 2);
    Probe p = ProbeFile(out);
    EXPECT_TRUE(p.decodes) << p.errors;
    EXPECT_NEAR(p.duration, 6.0, 0.1);
    // Every picture once: the bytes the first attempt handed on were not handed on again.
    auto streams = PacketTimes(out);
    ASSERT_FALSE(streams.empty());
    // Six seconds of pictures of 0.04 s each make 150. A repeated stretch would give more, a lost
    // one fewer.
    EXPECT_EQ(streams[0].dts.size(), 150u);
  }
}

TEST_F(HlsConvert, SilentHostGivesUp) {
  std::string url = server_.PublishMedia("/quiet/", media_);
  struct Case {
    std::string name;
    std::function<void()> arrange;
  } cases[] = {
      {"no answer at all", [&] { server_.Hold("/quiet/seg1.ts"); }},
      {"silent in the middle of the body", [&] { server_.ServeStalled("/quiet/seg1.ts", media_.segments[1]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Both cases use the same address and its hits add up, so the attempts of one case are counted
    // from here.
    const int hits = server_.Hits("/quiet/seg1.ts");
    ConvertOptions o = Options();
    // The limit is on silence and not on the whole transfer, so the test gives up quickly whether
    // no answer comes or the body stops halfway.
    o.limits.idle_timeout = 200ms;
    auto r = Convert(Context::Background(), url, out_, nullptr, o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), net::ErrReadTimeout)) << r.error().Text();
    EXPECT_EQ(r.error().Text(), "下载分片失败（Get \"" + server_.URL("/quiet/seg1.ts") +
                                    "\": no data from the server (200ms without a byte)），请检查网络或稍后重试");
    // Silence is retried like a failed status: three attempts, after which the last error is
    // reported.
    EXPECT_EQ(server_.Hits("/quiet/seg1.ts") - hits, 3);
    EXPECT_TRUE(Files().empty());
    // The next case arranges the same address anew, so the hold has to be lifted first.
    server_.Release("/quiet/seg1.ts");
  }
}

}  // namespace
