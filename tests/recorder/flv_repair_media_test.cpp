// Repaired recording of real encoder output (ffmpeg-made H.264/AAC, spliced at the tag level)
// streamed by the local FLV server: the files it leaves convert to MP4 by copy, decode without
// a single error, and say in their metadata how long they are.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "fakes/fake_flv_server.hpp"
#include "fakes/flv_media.hpp"
#include "recorder/flv_meta.hpp"
#include "recorder/flv_puller.hpp"
#include "recorder/flv_repair.hpp"
#include "recorder/flv_splitter.hpp"
#include "recorder/manager.hpp"
#include "recorder/manager_test_support.hpp"
#include "support/test_server.hpp"

namespace skyvane::recorder {
namespace {

using fakes::FakeFlvServer;
using fakes::FlvServeOptions;
using namespace std::chrono_literals;

struct ExecResult {
  bool ok = false;
  std::string out, err;
};

ExecResult Exec(std::vector<std::string> argv) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = RunCapture(Context::Background(), o);
  if (!r) return {false, "", r.error().Text()};
  return {r->status.Success(), r->out, r->err};
}

// An H.264 + AAC FLV of `seconds` at 25 fps (key frame every second) of the given size.
std::string MakeClip(const std::filesystem::path& dir, std::string_view size, int seconds, std::string_view src) {
  const auto out = dir / fmt::format("{}_{}_{}.flv", src, size, seconds);
  ExecResult r = Exec({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                fmt::format("{}=size={}:rate=25", src, size), "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "64k", "-f", "flv",
                out.string()});
  EXPECT_TRUE(r.ok) << r.err;
  return fakes::ReadFileBytes(out);
}

// The tags of `flv` with `shift` ms added to every timestamp (the file header left out).
std::string Shifted(const std::string& flv, std::int64_t shift) {
  std::string out;
  for (auto& t : fakes::WalkFLV(flv).tags) {
    SetTagTimestamp(t.bytes.data(), static_cast<std::uint32_t>(static_cast<std::int64_t>(t.timestamp) + shift));
    out += t.bytes;
  }
  return out;
}

// The number after "duration" in the first tag (our onMetaData).
double MetaDuration(const std::string& flv) {
  auto walk = fakes::WalkFLV(flv);
  if (walk.tags.empty() || walk.tags[0].type != 18) return -1;
  const std::string& b = walk.tags[0].bytes;
  auto at = b.find("\x00\x08" "duration\x00", 0, 11);
  if (at == std::string::npos) return -1;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(b[at + 11 + i]);
  return std::bit_cast<double>(bits);
}

double ProbeDuration(const std::filesystem::path& f) {
  ExecResult r = Exec({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", f.string()});
  return r.ok ? std::atof(r.out.c_str()) : -1;
}

std::uint32_t TrailingSize(const std::string& tag) {
  std::uint32_t v = 0;
  for (std::size_t i = tag.size() - 4; i < tag.size(); ++i) v = (v << 8) | static_cast<unsigned char>(tag[i]);
  return v;
}

// A segment walks from its header to its end with every previous-tag-size right, converts to
// MP4 by copy, both decode without an error, and its metadata duration matches what it holds;
// returns the duration of what it holds.
double CheckSegment(const std::filesystem::path& flv) {
  SCOPED_TRACE(flv.filename().string());
  const auto walk = fakes::WalkFLV(fakes::ReadFileBytes(flv));
  EXPECT_EQ(walk.rest, 0u);
  EXPECT_EQ(walk.header.size() == 13 ? walk.header.substr(9) : "", std::string(4, '\0'));
  for (std::size_t i = 0; i < walk.tags.size(); ++i) {
    const std::string& t = walk.tags[i].bytes;
    if (TrailingSize(t) != t.size() - 4) {
      ADD_FAILURE() << "tag " << i << " has previous-tag-size " << TrailingSize(t) << ", not " << t.size() - 4;
      break;
    }
  }
  const auto mp4 = std::filesystem::path(flv).replace_extension(".mp4");
  ExecResult conv = Exec({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flv.string(), "-c", "copy", mp4.string()});
  EXPECT_TRUE(conv.ok && conv.err.empty()) << conv.err;
  for (const auto& f : {flv, mp4}) {
    ExecResult dec = Exec({"ffmpeg", "-nostdin", "-v", "error", "-i", f.string(), "-f", "null", "-"});
    EXPECT_TRUE(dec.ok) << dec.err;
    EXPECT_EQ(dec.err, "") << f;
  }
  const double content = ProbeDuration(mp4);
  EXPECT_NEAR(MetaDuration(fakes::ReadFileBytes(flv)), content, 1.0);
  return content;
}

class FlvRepairMediaTest : public ::testing::Test {
 protected:
  // Pulls `body` from the local server with repair on; returns the files, in order.
  std::vector<std::filesystem::path> Record(const std::string& body, std::string_view name) {
    FakeFlvServer server(body);
    std::vector<std::filesystem::path> paths;
    std::deque<OutFile> files;  // the puller holds pointers into it: they must stay put
    auto open = [&]() -> OutFile* {
      paths.push_back(dir_.Path() / fmt::format("{}{}.flv", name, paths.size()));
      auto f = OutFile::Create(paths.back());
      if (!f) {
        ADD_FAILURE() << f.error().Text();
        return nullptr;
      }
      files.push_back(std::move(*f));
      return &files.back();
    };
    OutFile* first = open();
    if (!first) return {};
    PullOptions opts;
    opts.Repair = std::make_shared<TagRepair>();
    opts.NextFile = [&]() -> Result<OutFile*> {
      files.back().Close();
      OutFile* f = open();
      if (!f) return Fail(Error::New("cannot open the next file"));
      return f;
    };
    StopSignal stop;
    Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, first, stop, nullptr, opts);
    EXPECT_TRUE(err == ErrEOF) << err.Text();
    files.back().Close();
    return paths;
  }

  testsupport::TempDir dir_;
};

TEST_F(FlvRepairMediaTest, ResolutionChangeGivesTwoCleanSegments) {
  const std::string small = MakeClip(dir_.Path(), "640x360", 3, "testsrc");
  const std::string large = MakeClip(dir_.Path(), "1280x720", 3, "testsrc2");
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  // The second part continues the timeline of the first, with its own metadata and headers.
  const std::string body = small + Shifted(large, 3000);
  auto files = Record(body, "res");
  ASSERT_EQ(files.size(), 2u);
  double total = 0;
  const double widths[] = {640, 1280};
  for (std::size_t i = 0; i < files.size(); ++i) {
    total += CheckSegment(files[i]);
    StreamFacts f;
    ASSERT_TRUE(ReadMetaData(fakes::WalkFLV(fakes::ReadFileBytes(files[i])).tags.at(0).bytes, f));
    EXPECT_EQ(f.Width, widths[i]);
  }
  EXPECT_NEAR(total, 6.0, 1.0);
}

TEST_F(FlvRepairMediaTest, TimestampJumpsAreFoldedIntoTheTimeline) {
  const std::string a = MakeClip(dir_.Path(), "320x240", 3, "testsrc");
  const std::string b = MakeClip(dir_.Path(), "320x240", 3, "testsrc2");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  struct Case {
    const char* name;
    std::int64_t second_at;  // ms where the second part's timestamps start (the first at 10 s)
  };
  const Case cases[] = {{"forward_1h", 10000 + 3000 + 3600000}, {"back_5s", 10000 + 3000 - 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = a.substr(0, 13) + Shifted(a, 10000) + Shifted(b, c.second_at);
    auto files = Record(body, c.name);
    ASSERT_FALSE(files.empty());
    double total = 0;
    for (const auto& f : files) total += CheckSegment(f);
    EXPECT_NEAR(total, 6.0, 1.0);
  }
}

// An upstream whose previous-tag-sizes are all wrong: the files say the true ones.
TEST_F(FlvRepairMediaTest, WrongTrailingSizesAreRewritten) {
  const std::string clip = MakeClip(dir_.Path(), "320x240", 2, "testsrc");
  ASSERT_FALSE(clip.empty());
  std::string body = clip.substr(0, 9) + std::string("\x00\x00\x00\x2a", 4);
  for (auto& t : fakes::WalkFLV(clip).tags) {
    t.bytes.replace(t.bytes.size() - 4, 4, std::string("\x00\x01\x02\x03", 4));
    body += t.bytes;
  }
  auto files = Record(body, "sizes");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NEAR(CheckSegment(files[0]), 2.0, 0.5);
}

// Repair without a way to open the next file is refused before any byte is written.
TEST_F(FlvRepairMediaTest, RepairWithoutNextFileIsRefused) {
  FakeFlvServer server(fakes::FlvFileHeader());
  auto f = OutFile::Create(dir_.Path() / "lone.flv");
  ASSERT_TRUE(f) << f.error().Text();
  PullOptions opts;
  opts.Repair = std::make_shared<TagRepair>();
  StopSignal stop;
  Error err = PullFLVWithOptions(Context::Background(), server.URL(), {}, &*f, stop, nullptr, opts);
  EXPECT_FALSE(err == ErrEOF);
  EXPECT_NE(err.Text().find("下一个文件"), std::string::npos) << err.Text();
  EXPECT_EQ(server.Connections(), 0);
  f->Close();
  EXPECT_EQ(fakes::ReadFileBytes(dir_.Path() / "lone.flv"), "");
}

// A connection cut in the middle of the stream: the next request comes at once, not after
// the steady pause between reconnections.
TEST_F(FlvRepairMediaTest, ReconnectsQuicklyAfterADrop) {
  std::string err;
  const std::string& media = fakes::SharedTestFLV(&err);
  ASSERT_FALSE(media.empty()) << err;
  FlvServeOptions o;
  o.cut_after = static_cast<std::int64_t>(media.size() / 2);
  o.bytes_per_second = static_cast<std::int64_t>(media.size());
  o.chunk_size = 4096;
  FakeFlvServer server(media, "/live/stream.flv", o);
  testing::FakeResolver r(server.URL(), {{}});
  ManagerOptions mo = testing::FastOptions();
  mo.ReconnectDelay = 5s;  // only the quick first pause can make it in time
  auto m = Manager::NewManager((dir_.Path() / "rec").string(), 0, r.Func(), mo);
  ASSERT_TRUE(m) << m.error().Text();
  auto started = (*m)->Start(Context::Background(), "https://live.douyin.com/1", "OD", "", 0s, "");
  ASSERT_TRUE(started) << started.error().Text();
  // The first connection is cut when its handler stops sending.
  ASSERT_TRUE(testing::Eventually([&] { return server.Connections() == 1 && server.Active() == 0; }));
  const auto cut = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::Eventually([&] { return server.Connections() >= 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - cut, 1500ms);
  ASSERT_TRUE((*m)->Stop(started->Session->ID()));
  ASSERT_TRUE(testing::Eventually([&] { return !started->Session->IsActive(); }));
  // Every file the session left has metadata that tells its length.
  for (const auto& seg : started->Session->Data().Segments) {
    const std::string bytes = fakes::ReadFileBytes(dir_.Path() / "rec" / seg.Name);
    EXPECT_GT(MetaDuration(bytes), 0) << seg.Name;
  }
}

}  // namespace
}  // namespace skyvane::recorder
