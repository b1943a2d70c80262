#include "service/ffmpeg_interrupt.hpp"

#include <fmt/format.h>

#include "plugin/ffmpeg/engine.hpp"

namespace skyvane::service {

std::optional<std::string> InterruptedJobError(const Context& life, const Error& err, std::string_view job) {
  if (life.Done()) return fmt::format("程序正在退出，{}已中断", job);
  if (Is(err, plugin::ffmpeg::ErrFFmpegKilled)) {
    return fmt::format("ffmpeg 进程被意外终止，{}已中断（{}）", job, err.Text());
  }
  return std::nullopt;
}

}  // namespace skyvane::service
