// The only place that starts ffmpeg and ffprobe: locates them once, probes media times, runs
// FLV→MP4 conversions and subtitle burn-in, reports progress from ffmpeg's statistics and
// turns a failed run into an error carrying the last lines of ffmpeg's own output. Immutable
// after New, so runs may proceed in parallel; how many is the callers' business.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "plugin/ffmpeg/stats_writer.hpp"

namespace skyvane::plugin::ffmpeg {

// Media start time and the length after it; both zero when unknown.
struct MediaTimes {
  nanoseconds start{0};
  nanoseconds duration{0};
  bool operator==(const MediaTimes&) const = default;
};

// Under a run's error when ffmpeg was ended by a signal (killed, or crashed) rather than by
// its own exit; the error's text stays "<what>: signal: killed".
extern const Error ErrFFmpegKilled;  // "ffmpeg 进程被信号终止"

// Reads ffprobe's "key=value" lines (start_time, duration); unparsable values are skipped.
MediaTimes parseProbeOutput(std::string_view out);

class Engine {
 public:
  // Trims `pluginDir` and looks for each program there, then on the process's search path.
  // Fails when ffmpeg is found nowhere; a missing ffprobe only disables probing.
  static Result<std::shared_ptr<const Engine>> New(std::string_view pluginDir);
  // The same with an explicit search path instead of the environment's PATH.
  static Result<std::shared_ptr<const Engine>> New(std::string_view pluginDir, std::string_view searchPath);

  const std::string& FFmpegPath() const { return ffmpegPath_; }
  const std::string& FFprobePath() const { return ffprobePath_; }  // may be empty

  // (0, 0) without ffprobe or when it fails on the file.
  MediaTimes ProbeTimes(const Context& ctx, const std::string& path) const;

  bool SupportsReencode() const { return true; }

  // Mode "reencode" (exactly) re-encodes to H.264 + AAC; anything else copies the streams.
  // `start` and `total` come from ProbeTimes on the input; `cb` may be empty. Ending `ctx`
  // kills ffmpeg. A partial output is left for the caller to remove.
  Result<void> FLVToMP4(const Context& ctx, const std::string& input, const std::string& output,
                        std::string_view mode, nanoseconds start, nanoseconds total, const ProgressFunc& cb) const;

  // Burns an ASS subtitle file into the video (re-encoding it); `fontsDir` is used when it
  // names an existing directory.
  Result<void> BurnASS(const Context& ctx, const std::string& video, const std::string& assPath,
                       const std::string& output, std::string_view fontsDir, nanoseconds start, nanoseconds total,
                       const ProgressFunc& cb) const;

 private:
  Engine(std::string ffmpeg, std::string ffprobe) : ffmpegPath_(std::move(ffmpeg)), ffprobePath_(std::move(ffprobe)) {}

  // One ffmpeg run with the output check; failures are prefixed with `what` and carry the
  // tail of ffmpeg's standard error.
  Result<void> run(const Context& ctx, std::vector<std::string> args, const std::string& output,
                   std::string_view what, nanoseconds start, nanoseconds total, const ProgressFunc& cb) const;

  std::string ffmpegPath_;
  std::string ffprobePath_;
};

}  // namespace skyvane::plugin::ffmpeg
