// Test-only seam: the end-to-end tests of the web interface run the real executable and must
// point the short-video platforms' hosts (and the hosts Douyin live share links lead to) at
// local fakes. SKYVANE_TEST_SHORTVIDEO_ORIGINS holds
// "https://host=http://127.0.0.1:port" pairs separated by ";"; when it is set, every origin it
// does not name is refused, so such a run cannot reach the internet.
#pragma once

#include <string_view>

#include "shortvideo/fetch.hpp"

namespace skyvane::router {

inline constexpr std::string_view kTestShortVideoOriginsEnv = "SKYVANE_TEST_SHORTVIDEO_ORIGINS";

// The rewrite table the variable's text describes (empty options for an empty text).
shortvideo::ParserOptions ParseTestOrigins(std::string_view text);
// The table from the process environment.
shortvideo::ParserOptions TestOriginsFromEnv();

}  // namespace skyvane::router
