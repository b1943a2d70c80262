// Byte counts as people read them in log lines: "1023 B", "1.50 KB", "5.00 MB".
#pragma once

#include <cstdint>
#include <string>

namespace skyvane::service {

std::string HumanBytes(std::int64_t n);

}  // namespace skyvane::service
