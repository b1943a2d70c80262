#include "shortvideo/cookie.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::shortvideo {

const Error ErrDouyinCookieMissing =
    Error::New(fmt::format("douyin: cookie is empty, set it in the environment variable {}", kDouyinCookieEnv));

std::string DouyinShareCookie::Get() const {
  std::lock_guard lk(mu_);
  return value_;
}

void DouyinShareCookie::Set(std::string_view cookie) {
  std::lock_guard lk(mu_);
  value_ = std::string(cookie);
}

bool DouyinShareCookie::Blank() const {
  std::lock_guard lk(mu_);
  return TrimSpace(value_).empty();
}

const std::optional<std::string>& DouyinCookieAtStart() {
  static const std::optional<std::string> at_start = []() -> std::optional<std::string> {
    const char* v = std::getenv(std::string(kDouyinCookieEnv).c_str());
    if (v == nullptr || TrimSpace(v).empty()) return std::nullopt;
    return std::string(v);
  }();
  return at_start;
}

}  // namespace skyvane::shortvideo
