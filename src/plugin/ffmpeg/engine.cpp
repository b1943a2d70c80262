#include "plugin/ffmpeg/engine.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/process.hpp"
#include "core/strings.hpp"
#include "plugin/ffmpeg/command.hpp"
#include "plugin/ffmpeg/locate.hpp"

namespace skyvane::plugin::ffmpeg {

namespace {

constexpr std::string_view kNotFound = "未找到 ffmpeg 可执行文件，请将 ffmpeg 放入 plugin/ffmpeg 目录或将其加入系统 PATH";
constexpr std::size_t kErrorLines = 8;

// Drains the child's standard error into `w` until it closes or `ctx` ends (ffmpeg forks
// nothing, but a pipe held open elsewhere must not keep us here after a kill).
void drain(int fd, statsWriter& w, const Context& ctx) {
  char buf[4096];
  pollfd pfd{fd, POLLIN, 0};
  while (!ctx.Done()) {
    int n = ::poll(&pfd, 1, 200);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      w.Write(std::string_view(buf, static_cast<std::size_t>(got)));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

std::optional<Error> checkOutput(const std::string& output) {
  std::error_code ec;
  auto size = std::filesystem::file_size(output, ec);
  if (ec || size == 0) return Errorf("ffmpeg 未生成有效的输出文件: {}", output);
  return std::nullopt;
}

}  // namespace

const Error ErrFFmpegKilled = Error::New("ffmpeg 进程被信号终止");

Result<std::shared_ptr<const Engine>> Engine::New(std::string_view pluginDir) {
  const char* path = std::getenv("PATH");
  return New(pluginDir, path ? path : "");
}

Result<std::shared_ptr<const Engine>> Engine::New(std::string_view pluginDir, std::string_view searchPath) {
  std::string_view dir = TrimSpace(pluginDir);
  // The two look-ups are independent: ffmpeg may come from the directory, ffprobe from PATH.
  std::string ffmpeg = dir.empty() ? "" : pickExecutable(dir, "ffmpeg");
  if (ffmpeg.empty()) ffmpeg = lookPath("ffmpeg", searchPath);
  if (ffmpeg.empty()) return Fail(Error::New(std::string(kNotFound)));
  std::string ffprobe = dir.empty() ? "" : pickExecutable(dir, "ffprobe");
  if (ffprobe.empty()) ffprobe = lookPath("ffprobe", searchPath);
  return std::shared_ptr<const Engine>(new Engine(std::move(ffmpeg), std::move(ffprobe)));
}

Result<void> Engine::FLVToMP4(const Context& ctx, const std::string& input, const std::string& output,
                              std::string_view mode, nanoseconds start, nanoseconds total,
                              const ProgressFunc& cb) const {
  return run(ctx, flvToMP4Args(input, output, mode), output, "ffmpeg 转换失败", start, total, cb);
}

Result<void> Engine::BurnASS(const Context& ctx, const std::string& video, const std::string& assPath,
                             const std::string& output, std::string_view fontsDir, nanoseconds start,
                             nanoseconds total, const ProgressFunc& cb) const {
  return run(ctx, burnASSArgs(video, burnFilter(assPath, fontsDir), output), output, "ffmpeg 弹幕烧录失败", start,
             total, cb);
}

Result<void> Engine::run(const Context& ctx, std::vector<std::string> args, const std::string& output,
                         std::string_view what, nanoseconds start, nanoseconds total, const ProgressFunc& cb) const {
  statsWriter w(start, total, cb);
  std::optional<Error> err = ctx.Err();
  if (!err) {
    SpawnOptions opts;
    opts.argv.reserve(args.size() + 1);
    opts.argv.push_back(ffmpegPath_);
    for (auto& a : args) opts.argv.push_back(std::move(a));
    opts.pipe_stderr = true;
    auto proc = Process::Spawn(opts);
    if (!proc) {
      err = proc.error();
    } else {
      // Ending the caller's context kills ffmpeg; the registration ends with the run.
      auto reg = ctx.OnDone([p = &*proc] { p->Kill(); });
      drain(proc->StderrFd(), w, ctx);
      const ExitStatus st = proc->Wait();
      if (st.signal != 0) {
        err = Error::Wrap(st.Text(), ErrFFmpegKilled);
      } else {
        err = st.Err();
      }
      reg.Reset();
      if (!err) err = checkOutput(output);
    }
  }
  if (!err) return {};
  std::string_view tail = TrimSpace(w.Tail());
  if (tail.empty()) return Fail(Error::Wrap(fmt::format("{}: {}", what, err->Text()), *err));
  return Fail(Error::Wrap(fmt::format("{}: {}; ffmpeg 输出: {}", what, err->Text(), lastLines(tail, kErrorLines)), *err));
}

}  // namespace skyvane::plugin::ffmpeg
