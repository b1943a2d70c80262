// The built web interface carried inside the executable (generated at build time from web/).
#pragma once

#include <string_view>
#include <vector>

namespace skyvane::ui {

struct Asset {
  std::string_view path;  // relative to the interface root, e.g. "index.html", "assets/index-1a2b.js"
  std::string_view body;
  // The same bytes compressed at build time; empty when compressing did not pay.
  std::string_view gzip;
  std::string_view brotli;
};

const std::vector<Asset>& Assets();

}  // namespace skyvane::ui
