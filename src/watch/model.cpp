#include "watch/model.hpp"

#include <algorithm>
#include <array>

#include "core/strings.hpp"

namespace skyvane::watch {

std::string Mp4Path(std::string_view flv) {
  if (flv.size() >= 4 && EqualFoldASCII(flv.substr(flv.size() - 4), ".flv"))
    return std::string(flv.substr(0, flv.size() - 4)) + ".mp4";
  return std::string(flv) + ".mp4";
}

bool IsContentType(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kContent = {
      danmaku::TypeChat,   danmaku::TypeGift,   danmaku::TypeLike,     danmaku::TypeGuard,
      danmaku::TypeFollow, danmaku::TypeMember, danmaku::TypeSuperChat};
  return std::find(kContent.begin(), kContent.end(), type) != kContent.end();
}

std::int64_t NormalizeDefaultInterval(std::int64_t v) {
  if (v <= 0) v = 30;
  return std::clamp<std::int64_t>(v, 10, 300);
}

std::int64_t NormalizeInterval(std::int64_t v, std::int64_t def) {
  if (v < 1) v = def < 1 ? 30 : def;
  return std::clamp<std::int64_t>(v, 10, 300);
}

std::int64_t NormalizeSegmentMinutes(std::int64_t v) {
  if (v < 1) return 60;
  return std::min<std::int64_t>(v, 1440);
}

}  // namespace skyvane::watch
