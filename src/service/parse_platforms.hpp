// The table of supported short-video platforms, in its fixed order (the order also decides
// which row a link matches first).
#pragma once

#include <string_view>
#include <vector>

#include "model/parse_result.hpp"

namespace skyvane::service {

const std::vector<model::Platform>& ShortVideoPlatforms();
// The row whose source is `source`, or nullptr.
const model::Platform* PlatformBySource(std::string_view source);
// The first row (in table order) one of whose domains occurs anywhere in `link`; else the row
// of the share-link module that takes the link; else nullptr.
const model::Platform* matchPlatform(std::string_view link);

}  // namespace skyvane::service
