// gzip for the push frames: the server compresses each Response, tests compress their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::danmaku::douyin {

// Inflates one gzip member. Output beyond `max_bytes` is an error, so a hostile frame
// cannot make us allocate without bound.
Result<std::string> Gunzip(std::string_view data, std::size_t max_bytes = 16u << 20);
std::string Gzip(std::string_view data);

}  // namespace skyvane::danmaku::douyin
