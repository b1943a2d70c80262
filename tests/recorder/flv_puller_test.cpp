// The FLV puller against a local HTTP-FLV server streaming a real ffmpeg-made FLV, and against
// hand-made streams where the exact tag sequence matters.
#include "recorder/flv_puller.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_flv_server.hpp"
#include "fakes/fake_http_origin.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/flv_splitter.hpp"
#include "support/test_server.hpp"

namespace skyvane::recorder {
namespace {

using fakes::FakeFlvServer;
using fakes::FlvServeOptions;
using namespace std::chrono_literals;

class FlvPullerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_FALSE(fakes::SharedTestFLV(&err).empty()) << err;
  }

  std::filesystem::path Out(std::string_view name) const { return dir_.Path() / name; }

  OutFile Create(std::string_view name) {
    auto f = OutFile::Create(Out(name));
    EXPECT_TRUE(f) << f.error().Text();
    return std::move(*f);
  }

  // Pulls `url` into one file named `name` and returns the puller's error.
  Error PullOne(const std::string& url, std::string_view name, std::map<std::string, std::string> headers = {}) {
    OutFile f = Create(name);
    return PullFLVWithOptions(Context::Background(), url, headers, &f, stop_, nullptr, std::nullopt);
  }

  static const std::string& Media() { return fakes::SharedTestFLV(); }

  testsupport::TempDir dir_;
  StopSignal stop_;
};

TEST_F(FlvPullerTest, CopiesTheWholeStreamByteForByte) {
  struct Case {
    const char* name;
    FlvServeOptions opts;
  };
  FlvServeOptions tiny;
  tiny.chunk_size = 7;  // every tag straddles many reads
  FlvServeOptions chunked;
  chunked.chunked = true;
  chunked.chunk_size = 5000;
  const Case cases[] = {{"plain", {}}, {"tiny_chunks", tiny}, {"chunked", chunked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFlvServer server(Media(), "/live/stream.flv", c.opts);
    OutFile f = Create(std::string(c.name) + ".flv");
    std::vector<std::int64_t> counts;
    Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &f, stop_,
                                   [&](std::int64_t n) { counts.push_back(n); }, std::nullopt);
    EXPECT_TRUE(err == ErrEOF) << err.Text();
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(fakes::ReadFileBytes(Out(std::string(c.name) + ".flv")), Media());
    auto walk = fakes::WalkFLV(Media());
    ASSERT_EQ(counts.size(), walk.tags.size());  // one call per tag
    EXPECT_EQ(counts.front(), 13 + static_cast<std::int64_t>(walk.tags[0].bytes.size()));
    EXPECT_EQ(counts.back(), static_cast<std::int64_t>(Media().size()));
    auto probe = fakes::ProbeFLV(Out(std::string(c.name) + ".flv"));
    EXPECT_TRUE(probe.ok) << probe.message;
  }
}

TEST_F(FlvPullerTest, SendsHeadersAndTheDefaultUserAgent) {
  FakeFlvServer server(fakes::FlvFileHeader());
  EXPECT_TRUE(PullOne(server.URL(), "a.flv", {{"Referer", "https://live.example/"}, {"Cookie", "a=1"}}) == ErrEOF);
  EXPECT_TRUE(PullOne(server.URL(), "b.flv", {{"user-agent", "Custom/1.0"}}) == ErrEOF);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("User-Agent"), kPullUserAgent);
  EXPECT_EQ(reqs[0].Header("Referer"), "https://live.example/");
  EXPECT_EQ(reqs[0].Header("Cookie"), "a=1");
  EXPECT_EQ(reqs[1].Header("User-Agent"), "Custom/1.0");
  // Header only: exactly the 13 bytes, ended by a clean end of stream.
  EXPECT_EQ(fakes::ReadFileBytes(Out("a.flv")), fakes::FlvFileHeader());
}

TEST_F(FlvPullerTest, FollowsRedirects) {
  FakeFlvServer server(Media());
  fakes::FakeHttpOrigin hop([&](const fakes::FakeRequest&, fakes::FakeConn& c) {
    c.Respond(302, {{"Location", server.URL()}}, "");
  });
  EXPECT_TRUE(PullOne(hop.URL("/room.flv"), "r.flv") == ErrEOF);
  EXPECT_EQ(fakes::ReadFileBytes(Out("r.flv")), Media());
}

TEST_F(FlvPullerTest, FailuresBeforeTheFirstTag) {
  const std::string good = fakes::FlvFileHeader();
  auto with = [&](std::size_t i, char c) {
    std::string s = good;
    s[i] = c;
    return s;
  };
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string want;  // error text
    std::string file;  // what the file holds afterwards
  };
  const std::string tag = fakes::MakeTag(9, 0, std::string("\x17\x01\x00\x00\x00" "abc", 8));
  const Case cases[] = {
      {"signature", with(0, 'G'), 200, "上游返回的不是 FLV 直播流", ""},
      {"version", with(3, '\x02'), 200, "上游返回的不是 FLV 直播流", ""},
      {"header_size", with(8, '\x0a'), 200, "上游返回的不是 FLV 直播流", ""},
      {"flags_ignored", with(4, '\x7f') + tag, 200, "EOF", with(4, '\x7f') + tag},
      {"not_found", good, 404, "拉流失败: HTTP 404", ""},
      {"unavailable", good, 503, "拉流失败: HTTP 503", ""},
      {"empty_body", "", 200, "EOF", ""},
      {"short_header", good.substr(0, 5), 200, "unexpected EOF", ""},
      {"short_prev_size", good.substr(0, 11), 200, "unexpected EOF", good.substr(0, 9)},
      {"cut_in_tag_header", good + tag.substr(0, 6), 200, "unexpected EOF", good},
      {"cut_in_tag_body", good + tag + tag.substr(0, 14), 200, "unexpected EOF", good + tag},
      {"cut_in_trailing_size", good + tag.substr(0, tag.size() - 1), 200, "unexpected EOF", good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlvServeOptions o;
    o.status = c.status;
    FakeFlvServer server(c.body, "/live/stream.flv", o);
    Error err = PullOne(server.URL(), std::string(c.name) + ".flv");
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(fakes::ReadFileBytes(Out(std::string(c.name) + ".flv")), c.file);
  }
  // End-of-stream errors are the shared values callers compare with.
  FakeFlvServer cut(good + tag.substr(0, 3));
  EXPECT_TRUE(PullOne(cut.URL(), "cut.flv") == ErrUnexpectedEOF);
}

TEST_F(FlvPullerTest, TransportAndWriteErrorsPassThrough) {
  // A port nobody listens on: the client's own error, unchanged.
  int port;
  {
    FakeFlvServer gone("");
    port = gone.Port();
  }
  std::string url = fmt::format("http://127.0.0.1:{}/x.flv", port);
  Error refused = PullOne(url, "refused.flv");
  EXPECT_TRUE(refused.Text().starts_with("Get \"" + url + "\": ")) << refused.Text();
  EXPECT_FALSE(Is(refused, ErrStopped));

  FakeFlvServer server(Media());
  auto full = OutFile::Create("/dev/full");
  ASSERT_TRUE(full) << full.error().Text();
  Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &*full, stop_, nullptr, std::nullopt);
  EXPECT_EQ(err.Text(), "write /dev/full: no space left on device");
}

// Pulls on another thread; the test closes the stop signal or cancels the context.
class BlockedPull {
 public:
  BlockedPull(const Context& ctx, const std::string& url, OutFile* f, const StopSignal& stop)
      : result_(std::async(std::launch::async, [=] {
          return PullFLVWithOptions(ctx, url, {}, f, stop, nullptr, std::nullopt);
        })) {}
  // The pull's error, or nullopt when it has not ended within a generous bound (a hang).
  std::optional<Error> Result(std::chrono::milliseconds* took) {
    auto t0 = std::chrono::steady_clock::now();
    if (result_.wait_for(10s) != std::future_status::ready) return std::nullopt;
    if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return result_.get();
  }

 private:
  std::future<Error> result_;
};

TEST_F(FlvPullerTest, StopAndCancelEndASilentPull) {
  auto walk = fakes::WalkFLV(Media());
  const std::int64_t some = 13 + static_cast<std::int64_t>(walk.tags[0].bytes.size() + walk.tags[1].bytes.size());
  FlvServeOptions silent;
  silent.stall_after = some;  // then nothing, connection kept open
  FakeFlvServer server(Media(), "/live/stream.flv", silent);

  enum class How { Stop, Cancel, StopFirst };
  for (How how : {How::Stop, How::Cancel, How::StopFirst}) {
    SCOPED_TRACE(static_cast<int>(how));
    StopSignal stop;
    auto [ctx, cancel] = WithCancel(Context::Background());
    OutFile f = Create("silent.flv");
    if (how == How::StopFirst) stop.Close();
    BlockedPull pull(ctx, server.URL(), &f, stop);
    if (how != How::StopFirst) {
      // Wait until the pull sits on the silent connection with the two tags written.
      for (int i = 0; i < 500 && std::filesystem::file_size(Out("silent.flv")) < static_cast<std::uintmax_t>(some); ++i)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(std::filesystem::file_size(Out("silent.flv")), static_cast<std::uintmax_t>(some));
      std::this_thread::sleep_for(50ms);
      how == How::Stop ? stop.Close() : cancel();
    }
    std::chrono::milliseconds took{};
    auto err = pull.Result(&took);
    ASSERT_TRUE(err) << "the pull did not end";
    EXPECT_TRUE(*err == ErrStopped) << err->Text();
    EXPECT_EQ(err->Text(), "录制已停止");
    RecordProperty(fmt::format("stop_latency_ms_{}", static_cast<int>(how)), static_cast<int>(took.count()));
  }
}

TEST_F(FlvPullerTest, ASilentUpstreamEndsThePullWithNoData) {
  auto walk = fakes::WalkFLV(Media());
  const std::int64_t two_tags = 13 + static_cast<std::int64_t>(walk.tags[0].bytes.size() + walk.tags[1].bytes.size());
  // Silent right after the FLV header, after some tags, and before answering at all.
  for (std::int64_t stall_after : std::initializer_list<std::int64_t>{13, two_tags}) {
    SCOPED_TRACE(stall_after);
    FlvServeOptions silent;
    silent.stall_after = stall_after;
    FakeFlvServer server(Media(), "/live/stream.flv", silent);
    OutFile f = Create("silent.flv");
    PullOptions opts;
    opts.ReadTimeout = 300ms;
    Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &f, stop_, nullptr, opts);
    EXPECT_TRUE(err == ErrNoData) << err.Text();
    EXPECT_EQ(err.Text(), "上游无数据");
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(fakes::ReadFileBytes(Out("silent.flv")), Media().substr(0, static_cast<std::size_t>(stall_after)));
  }
  fakes::FakeHttpOrigin mute([](const fakes::FakeRequest&, fakes::FakeConn& c) { c.Sleep(30s); });
  OutFile f = Create("mute.flv");
  PullOptions opts;
  opts.ReadTimeout = 300ms;
  Error err = PullFLVWithOptions(Context::Background(), mute.URL("/live.flv"), {}, &f, stop_, nullptr, opts);
  EXPECT_TRUE(err == ErrNoData) << err.Text();
}

// Synthetic tags make the roll-over points exact.
TEST_F(FlvPullerTest, RollOverAtTagBoundariesWithCachedConfigTags) {
  const std::string script = fakes::MakeTag(18, 0, "\x02\x00\x0aonMetaData-synthetic");
  const std::string frame1 = fakes::MakeTag(9, 40, std::string("\x27\x01\x00\x00\x00p1", 7));
  const std::string aac1 = fakes::MakeTag(8, 0, std::string("\xaf\x00\x12\x10", 4));
  const std::string avc1 = fakes::MakeTag(9, 0, std::string("\x17\x00\x00\x00\x00sps1", 9));
  const std::string frame2 = fakes::MakeTag(9, 80, std::string("\x17\x01\x00\x00\x00k2", 7));
  const std::string aac2 = fakes::MakeTag(8, 90, std::string("\xaf\x00\x11\x90", 4));  // a later config
  const std::string frame3 = fakes::MakeTag(9, 120, std::string("\x27\x01\x00\x00\x00p3", 7));
  const std::string head = fakes::FlvFileHeader();

  // No sequence header has been seen when the roll-over falls due during a silence; it
  // happens only after the tag that ends the silence (frame1b) went into the first file.
  const std::string frame1b = fakes::MakeTag(9, 60, std::string("\x27\x01\x00\x00\x00p1b", 8));
  const std::string before = head + script + frame1;
  const std::string body = before + frame1b + aac1 + avc1 + frame2 + aac2 + frame3;
  FlvServeOptions o;
  o.stall_after = static_cast<std::int64_t>(before.size());
  o.stall_for = 600ms;  // against a 200 ms segment length
  FakeFlvServer server(body, "/live/stream.flv", o);
  std::vector<OutFile> files;
  files.reserve(8);
  files.push_back(Create("seg0.flv"));
  std::vector<std::pair<std::size_t, std::int64_t>> counts;  // (file index, bytes)
  PullOptions opts;
  opts.SegmentDuration = 200ms;
  opts.NextFile = [&]() -> Result<OutFile*> {
    files.back().Close();
    files.push_back(Create(fmt::format("seg{}.flv", files.size())));
    return &files.back();
  };
  Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &files[0], stop_,
                                 [&](std::int64_t n) { counts.emplace_back(files.size() - 1, n); }, opts);
  EXPECT_TRUE(err == ErrEOF) << err.Text();
  files.back().Close();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fakes::ReadFileBytes(Out("seg0.flv")), head + script + frame1 + frame1b);
  // The new file: header, metadata (no sequence header had been seen), then the live tags;
  // the later AAC config is written through.
  EXPECT_EQ(fakes::ReadFileBytes(Out("seg1.flv")), head + script + aac1 + avc1 + frame2 + aac2 + frame3);
  // Byte counts restart with the new file at 13 + the cached tags.
  ASSERT_FALSE(counts.empty());
  auto first_in_seg1 = std::find_if(counts.begin(), counts.end(), [](auto& p) { return p.first == 1; });
  ASSERT_NE(first_in_seg1, counts.end());
  EXPECT_EQ(first_in_seg1->second, static_cast<std::int64_t>(head.size() + script.size() + aac1.size()));
  EXPECT_EQ(counts.back().second, static_cast<std::int64_t>(fakes::ReadFileBytes(Out("seg1.flv")).size()));
}

TEST_F(FlvPullerTest, LaterRollOversRepeatTheFirstSequenceHeaders) {
  const std::string head = fakes::FlvFileHeader();
  const std::string script = fakes::MakeTag(18, 0, "\x02\x00\x0aonMetaData");
  const std::string aac1 = fakes::MakeTag(8, 0, std::string("\xaf\x00\x12\x10", 4));
  const std::string avc1 = fakes::MakeTag(9, 0, std::string("\x17\x00\x00\x00\x00sps1", 9));
  const std::string aac2 = fakes::MakeTag(8, 50, std::string("\xaf\x00\x11\x90", 4));
  const std::string ext90 = fakes::MakeTag(9, 60, std::string("\x90hvc1xx", 7));  // key frame, not a config
  const std::string tiny = fakes::MakeTag(9, 70, std::string("\x17", 1));         // too short to judge
  const std::string frame = fakes::MakeTag(9, 80, std::string("\x27\x01\x00\x00\x00p", 6));
  const std::string body = head + script + aac1 + avc1 + aac2 + ext90 + tiny;
  FlvServeOptions o;
  o.stall_after = static_cast<std::int64_t>(body.size());
  o.stall_for = 500ms;
  FakeFlvServer server(body + frame + frame, "/live/stream.flv", o);

  std::vector<OutFile> files;
  files.reserve(4);
  files.push_back(Create("s0.flv"));
  PullOptions opts;
  opts.SegmentDuration = 150ms;
  opts.NextFile = [&]() -> Result<OutFile*> {
    files.push_back(Create(fmt::format("s{}.flv", files.size())));
    return &files.back();
  };
  Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &files[0], stop_, nullptr, opts);
  EXPECT_TRUE(err == ErrEOF) << err.Text();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fakes::ReadFileBytes(Out("s0.flv")), body + frame);
  EXPECT_EQ(fakes::ReadFileBytes(Out("s1.flv")), head + script + aac1 + avc1 + frame);
}

TEST_F(FlvPullerTest, RealStreamRollsOverIntoPlayableFiles) {
  // The 4-second recording streamed over about 2 seconds, cut into 400 ms files.
  FlvServeOptions o;
  o.bytes_per_second = static_cast<std::int64_t>(Media().size()) / 2;
  o.chunk_size = 4096;
  FakeFlvServer server(Media(), "/live/stream.flv", o);
  std::vector<OutFile> files;
  files.reserve(64);
  files.push_back(Create("real0.flv"));
  std::vector<std::int64_t> last_count(1, 0);
  PullOptions opts;
  opts.SegmentDuration = 400ms;
  opts.NextFile = [&]() -> Result<OutFile*> {
    files.back().Close();
    files.push_back(Create(fmt::format("real{}.flv", files.size())));
    last_count.push_back(0);
    return &files.back();
  };
  Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &files[0], stop_,
                                 [&](std::int64_t n) { last_count.back() = n; }, opts);
  EXPECT_TRUE(err == ErrEOF) << err.Text();
  files.back().Close();
  ASSERT_GE(files.size(), 3u);

  auto source = fakes::WalkFLV(Media());
  const std::string lead = source.header + source.tags[0].bytes + source.tags[2].bytes + source.tags[1].bytes;
  ASSERT_EQ(source.tags[0].type, 18);
  ASSERT_EQ(source.tags[1].type, 9);  // ffmpeg sends the video config before the audio one
  ASSERT_EQ(source.tags[2].type, 8);
  std::string live;  // every file's tags after its lead, in order: the original stream
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bytes = fakes::ReadFileBytes(Out(fmt::format("real{}.flv", i)));
    EXPECT_EQ(last_count[i], static_cast<std::int64_t>(bytes.size()));
    if (i == 0) {
      live += bytes.substr(13);
    } else {
      ASSERT_TRUE(bytes.starts_with(lead));
      live += bytes.substr(lead.size());
    }
    if (bytes.size() > lead.size()) {
      auto probe = fakes::ProbeFLV(Out(fmt::format("real{}.flv", i)));
      EXPECT_TRUE(probe.ok) << probe.message;
    }
  }
  EXPECT_EQ(source.header + live, Media());
}

TEST_F(FlvPullerTest, NoRollOverWithoutDurationOrNextFile) {
  FlvServeOptions o;
  o.bytes_per_second = static_cast<std::int64_t>(Media().size()) * 4;  // about 250 ms
  FakeFlvServer server(Media(), "/live/stream.flv", o);
  int calls = 0;
  for (int variant = 0; variant < 2; ++variant) {
    OutFile f = Create("one.flv");
    PullOptions opts;
    if (variant == 0) {
      opts.SegmentDuration = 0ns;
      opts.NextFile = [&]() -> Result<OutFile*> {
        ++calls;
        return Fail(Error::New("unexpected"));
      };
    } else {
      opts.SegmentDuration = 1ns;
    }
    EXPECT_TRUE(PullFLVWithOptions(Context::Background(), server.URL(), {}, &f, stop_, nullptr, opts) == ErrEOF);
    EXPECT_EQ(fakes::ReadFileBytes(Out("one.flv")), Media());
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(FlvPullerTest, NextFileFailureEndsThePull) {
  FakeFlvServer server(Media());
  OutFile f = Create("n.flv");
  const Error boom = Error::New("打开分段文件失败");
  PullOptions opts;
  opts.SegmentDuration = 1ns;
  opts.NextFile = [&]() -> Result<OutFile*> { return Fail(boom); };
  Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &f, stop_, nullptr, opts);
  EXPECT_TRUE(err == boom) << err.Text();
  // The roll-over is due at the first boundary, right after the 13 header bytes.
  EXPECT_EQ(fakes::ReadFileBytes(Out("n.flv")), Media().substr(0, 13));
}

}  // namespace
}  // namespace skyvane::recorder
