#include <re2/re2.h>

#include "middleware/middleware.hpp"

namespace skyvane::middleware {

std::string maskSensitiveURI(std::string_view uri) {
  static const RE2 kMask(R"(((?:^|[?&])(?:token|cookie)=)[^&]*)");
  std::string out(uri);
  RE2::GlobalReplace(&out, kMask, R"(\1***)");
  return out;
}

}  // namespace skyvane::middleware
