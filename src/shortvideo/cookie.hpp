// The Douyin cookie of the share-link parser. The parse service owns it and hands it to the
// parser it builds (ParserOptions::douyin_cookie); the Douyin module reads it once per parse.
// A user can pin it before start-up in the environment variable kDouyinCookieEnv, which is
// read once, as the initial value, and never written.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::shortvideo {

// The variable a user pins the cookie with; the "cookie missing" error names it.
inline constexpr std::string_view kDouyinCookieEnv = "SKYVANE_DOUYIN_SHARE_COOKIE";

// A Douyin parse found no cookie to send.
extern const Error ErrDouyinCookieMissing;  // "douyin: cookie is empty, set it in the environment variable ..."

class DouyinShareCookie {
 public:
  explicit DouyinShareCookie(std::string initial = {}) : value_(std::move(initial)) {}

  std::string Get() const;
  void Set(std::string_view cookie);
  // Whether there is nothing but blanks to send.
  bool Blank() const;

 private:
  mutable std::mutex mu_;
  std::string value_;
};

// The variable's value when the program started, when it was not blank. Read on first use,
// before any parse; nothing of ours writes the variable.
const std::optional<std::string>& DouyinCookieAtStart();

}  // namespace skyvane::shortvideo
