#include "service/human_bytes.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace skyvane::service {

std::string HumanBytes(std::int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr std::array<std::string_view, 4> kUnits{"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  while (v >= 1024 && unit + 1 < kUnits.size()) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, kUnits[unit]);
}

}  // namespace skyvane::service
