#include "router/test_origins.hpp"

#include <cstdlib>
#include <string>

#include "core/strings.hpp"

namespace skyvane::router {

shortvideo::ParserOptions ParseTestOrigins(std::string_view text) {
  shortvideo::ParserOptions opts;
  while (!text.empty()) {
    auto end = text.find(';');
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    auto from = TrimSpace(pair.substr(0, eq));
    auto to = TrimSpace(pair.substr(eq + 1));
    if (from.empty() || to.empty()) continue;
    opts.origins.emplace(std::string(from), std::string(to));
  }
  opts.only_mapped_origins = !opts.origins.empty();
  return opts;
}

shortvideo::ParserOptions TestOriginsFromEnv() {
  const char* v = std::getenv(std::string(kTestShortVideoOriginsEnv).c_str());
  return v ? ParseTestOrigins(v) : shortvideo::ParserOptions{};
}

}  // namespace skyvane::router
