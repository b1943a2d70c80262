// The ffmpeg engine against the real ffmpeg/ffprobe on media made at test time, plus small
// stand-in scripts where real ffmpeg cannot be made to misbehave on purpose.
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/ffmpeg/engine.hpp"
#include "plugin/ffmpeg/locate.hpp"
#include "support/media.hpp"
#include "support/test_server.hpp"

namespace skyvane::plugin::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MakeFLV;
using testsupport::MediaSpec;
using testsupport::TempDir;
using testsupport::WriteScript;
using testsupport::WriteText;

constexpr std::string_view kNotFound = "未找到 ffmpeg 可执行文件，请将 ffmpeg 放入 plugin/ffmpeg 目录或将其加入系统 PATH";

std::shared_ptr<const Engine> RealEngine() {
  auto e = Engine::New("", "/usr/local/bin:/usr/bin:/bin");
  EXPECT_TRUE(e) << e.error().Text();
  return e ? *e : nullptr;
}

// An engine whose ffmpeg is the given script body (ffprobe left out).
std::shared_ptr<const Engine> ScriptEngine(const fs::path& dir, const std::string& body) {
  WriteScript(dir, "ffmpeg", body);
  auto e = Engine::New(dir.string(), "");
  EXPECT_TRUE(e) << e.error().Text();
  return e ? *e : nullptr;
}

struct Progress {
  std::mutex mu;
  std::vector<std::pair<double, nanoseconds>> calls;
  ProgressFunc Func() {
    return [this](double p, nanoseconds e) {
      std::lock_guard lk(mu);
      calls.emplace_back(p, e);
    };
  }
};

TEST(FFmpegLocate, DirectoryThenSearchPath) {
  TempDir t;
  fs::path plugin = t.Path() / "plugin", bin = t.Path() / "bin", empty = t.Path() / "empty";
  fs::create_directories(empty);
  WriteScript(bin, "ffmpeg", "exit 0");
  WriteScript(bin, "ffprobe", "exit 0");
  std::string path = empty.string() + ":" + bin.string();

  {  // Nothing in the directory: both from the search path.
    auto e = Engine::New(plugin.string(), path);
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ((*e)->FFmpegPath(), (bin / "ffmpeg").string());
    EXPECT_EQ((*e)->FFprobePath(), (bin / "ffprobe").string());
  }
  {  // The directory wins for ffmpeg, the search path still serves ffprobe.
    WriteScript(plugin, "ffmpeg", "exit 0");
    auto e = Engine::New("  " + plugin.string() + "\t", path);
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ((*e)->FFmpegPath(), (plugin / "ffmpeg").string());
    EXPECT_EQ((*e)->FFprobePath(), (bin / "ffprobe").string());
  }
  {  // No ffprobe anywhere is not an error.
    auto e = Engine::New(plugin.string(), "");
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ((*e)->FFprobePath(), "");
    EXPECT_EQ((*e)->ProbeTimes(Context::Background(), "/nonexistent.flv"), MediaTimes{});
  }
  {  // A relative plugin directory is made absolute against the working directory.
    auto here = fs::current_path();
    fs::current_path(t.Path());
    auto e = Engine::New("plugin", "");
    fs::current_path(here);
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ((*e)->FFmpegPath(), (plugin / "ffmpeg").string());
  }
}

TEST(FFmpegLocate, RefusedCandidatesAndMissingProgram) {
  TempDir t;
  fs::path plugin = t.Path() / "plugin", bin = t.Path() / "bin";
  fs::create_directories(plugin / "ffmpeg");  // a directory of that name does not count
  WriteText(bin / "ffmpeg", "not executable");
  auto e = Engine::New(plugin.string(), bin.string());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), kNotFound);

  // A program found only through a relative search-path entry is not run.
  WriteScript(t.Path(), "ffmpeg", "exit 0");
  auto here = fs::current_path();
  fs::current_path(t.Path());
  EXPECT_EQ(lookPath("ffmpeg", ":"), "");
  EXPECT_EQ(lookPath("ffmpeg", "."), "");
  EXPECT_EQ(lookPath("ffmpeg", "/nowhere:" + t.Path().string()), (t.Path() / "ffmpeg").string());
  fs::current_path(here);
}

TEST(FFmpegProbe, ParsesFFprobeOutput) {
  struct Case {
    std::string out;
    MediaTimes want;
  } cases[] = {
      {"start_time=2.500000\nduration=62.500000\n", {2500ms, 60s}},
      {"start_time=0.000000\nduration=N/A\n", {0s, 0s}},
      {"duration=10\nstart_time=12\n", {12s, 0s}},
      {"junk\n start_time = 1.25 \r\nduration=3.25\nduration=4.25\nbit_rate=100\n", {1250ms, 3s}},
      {"", {0s, 0s}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProbeOutput(c.out), c.want) << c.out;
}

TEST(FFmpegEngine, ProbeAndConvertRealMedia) {
  auto engine = RealEngine();
  ASSERT_TRUE(engine);
  TempDir t;
  fs::path flv = t.Path() / "a.flv", mp4 = t.Path() / "a.mp4";
  MakeFLV(flv, {.seconds = 2});
  MediaTimes times = engine->ProbeTimes(Context::Background(), flv.string());
  EXPECT_GE(times.duration, 1500ms);
  EXPECT_LE(times.duration, 3s);
  EXPECT_EQ(engine->ProbeTimes(Context::Background(), (t.Path() / "missing.flv").string()), MediaTimes{});

  for (std::string mode : {"copy", "reencode"}) {
    SCOPED_TRACE(mode);
    Progress p;
    auto r = engine->FLVToMP4(Context::Background(), flv.string(), mp4.string(), mode, times.start, times.duration,
                              p.Func());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_GT(fs::file_size(mp4), 0u);
    MediaTimes out = engine->ProbeTimes(Context::Background(), mp4.string());
    EXPECT_GE(out.duration, 1500ms);
    // ffmpeg prints a final statistics line at least; progress never claims 100 itself.
    ASSERT_FALSE(p.calls.empty());
    for (const auto& [percent, elapsed] : p.calls) {
      EXPECT_GE(percent, 0);
      EXPECT_LE(percent, 99.9);
    }
    EXPECT_GT(p.calls.back().second, 0s);
    fs::remove(mp4);
  }
}

TEST(FFmpegEngine, StreamCopyOfUnsupportedCodecFailsWhereReencodeWorks) {
  auto engine = RealEngine();
  ASSERT_TRUE(engine);
  TempDir t;
  fs::path flv = t.Path() / "old.flv", mp4 = t.Path() / "old.mp4";
  MakeFLV(flv, {.seconds = 1, .vcodec = "flv1", .acodec = "adpcm_swf"});
  auto copy = engine->FLVToMP4(Context::Background(), flv.string(), mp4.string(), "copy", 0s, 0s, nullptr);
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().Text().starts_with("ffmpeg 转换失败: exit status 1; ffmpeg 输出: ")) << copy.error().Text();
  ASSERT_NE(copy.error().Cause(), nullptr);
  EXPECT_EQ(copy.error().Cause()->Text(), "exit status 1");
  auto re = engine->FLVToMP4(Context::Background(), flv.string(), mp4.string(), "reencode", 0s, 0s, nullptr);
  EXPECT_TRUE(re) << re.error().Text();
}

TEST(FFmpegEngine, FailureMessages) {
  auto engine = RealEngine();
  ASSERT_TRUE(engine);
  TempDir t;
  fs::path garbage = t.Path() / "garbage.flv";
  WriteText(garbage, "this is not a video");
  auto r = engine->FLVToMP4(Context::Background(), garbage.string(), (t.Path() / "g.mp4").string(), "copy", 0s, 0s,
                            nullptr);
  ASSERT_FALSE(r);
  const std::string& msg = r.error().Text();
  EXPECT_TRUE(msg.starts_with("ffmpeg 转换失败: exit status 1; ffmpeg 输出: ")) << msg;
  EXPECT_NE(msg.find("Invalid data found when processing input"), std::string::npos) << msg;

  auto burn = engine->BurnASS(Context::Background(), garbage.string(), (t.Path() / "none.ass").string(),
                              (t.Path() / "b.mp4").string(), "", 0s, 0s, nullptr);
  ASSERT_FALSE(burn);
  EXPECT_TRUE(burn.error().Text().starts_with("ffmpeg 弹幕烧录失败: exit status 1; ffmpeg 输出: "))
      << burn.error().Text();
}

TEST(FFmpegEngine, OutputCheckAndErrorTail) {
  TempDir t;
  fs::path out = t.Path() / "out.mp4";
  // The output path is the second-to-last argument.
  const std::string outArg = "for a; do out=$prev; prev=$a; done; ";
  struct Case {
    std::string name, script, want;
    bool leaves_output = false;  // the engine removes nothing; callers do
  } cases[] = {
      {"exit 0, no file", "exit 0", "ffmpeg 转换失败: ffmpeg 未生成有效的输出文件: " + out.string()},
      {"exit 0, empty file", outArg + ": > \"$out\"; echo done >&2; exit 0",
       "ffmpeg 转换失败: ffmpeg 未生成有效的输出文件: " + out.string() + "; ffmpeg 输出: done", true},
      {"non-zero exit, blank output", "echo '  ' >&2; exit 2", "ffmpeg 转换失败: exit status 2"},
      {"killed by a signal", "kill -9 $$", "ffmpeg 转换失败: signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    TempDir dir;
    auto engine = ScriptEngine(dir.Path(), c.script);
    ASSERT_TRUE(engine);
    auto r = engine->FLVToMP4(Context::Background(), "in.flv", out.string(), "copy", 0s, 0s, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Only an end by a signal is marked as one: callers tell an interrupted run by it.
    EXPECT_EQ(Is(r.error(), ErrFFmpegKilled), c.want.ends_with("signal: killed"));
    EXPECT_EQ(fs::exists(out), c.leaves_output);
  }

  // Ten lines of about 3 KB: only the last 16384 bytes are kept, and at most 8 lines shown.
  TempDir dir;
  auto engine = ScriptEngine(dir.Path(),
                             "y=$(head -c 3000 /dev/zero | tr '\\0' y); i=1; "
                             "while [ $i -le 10 ]; do echo \"line$i-$y\" >&2; i=$((i+1)); done; exit 3");
  ASSERT_TRUE(engine);
  auto r = engine->FLVToMP4(Context::Background(), "in.flv", out.string(), "copy", 0s, 0s, nullptr);
  ASSERT_FALSE(r);
  const std::string prefix = "ffmpeg 转换失败: exit status 3; ffmpeg 输出: ";
  const std::string& msg = r.error().Text();
  ASSERT_TRUE(msg.starts_with(prefix)) << msg.substr(0, 200);
  std::string shown = msg.substr(prefix.size());
  EXPECT_NE(shown.find("line10-"), std::string::npos);
  EXPECT_NE(shown.find("line6-"), std::string::npos);
  EXPECT_EQ(shown.find("line5-"), std::string::npos);  // cut by the 16384-byte tail
  EXPECT_LE(shown.size(), statsWriter::kTailLimit + 8 * 3);
}

TEST(FFmpegEngine, CancellationKillsFFmpeg) {
  auto engine = RealEngine();
  ASSERT_TRUE(engine);
  TempDir t;
  // Reading a pipe nobody writes to keeps ffmpeg waiting until it is killed.
  fs::path fifo = t.Path() / "in.flv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto run = std::async(std::launch::async, [&, ctx = ctx] {
    return engine->FLVToMP4(ctx, fifo.string(), (t.Path() / "out.mp4").string(), "copy", 0s, 0s, nullptr);
  });
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
  cancel();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "ffmpeg was not stopped";
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("ffmpeg 转换失败: signal: killed")) << r.error().Text();

  // A context that has already ended starts nothing.
  auto again = engine->FLVToMP4(ctx, fifo.string(), (t.Path() / "out.mp4").string(), "copy", 0s, 0s, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "ffmpeg 转换失败: context canceled");
  EXPECT_TRUE(Is(again.error(), ErrCanceled));
}

TEST(FFmpegEngine, BurnsSubtitlesIntoVideo) {
  auto engine = RealEngine();
  ASSERT_TRUE(engine);
  TempDir t;
  fs::path flv = t.Path() / "v.flv", ass = t.Path() / "sub dir" / "danmaku.ass", out = t.Path() / "v_danmaku.mp4";
  MakeFLV(flv, {.seconds = 1, .size = "160x120"});
  WriteText(ass,
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n"
            "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, BackColour, Bold, Italic, "
            "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
            "Style: Default,Microsoft YaHei,16,&H00FFFFFF,&H00000000,0,0,1,1,0,7,0,0,0,1\n\n"
            "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,弹幕 hello\n");
  Progress p;
  auto r = engine->BurnASS(Context::Background(), flv.string(), ass.string(), out.string(), t.Path().string(), 0s,
                           1s, p.Func());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_GT(fs::file_size(out), 0u);
  EXPECT_FALSE(p.calls.empty());
}

}  // namespace
}  // namespace skyvane::plugin::ffmpeg
