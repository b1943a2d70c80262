// The body of POST /api/v1/burn/start and its decoding from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace skyvane::handler {

struct burnStartRequest {
  std::string video;
  std::string danmaku;
  std::int64_t base_ts = 0;
  double offset_sec = 0;
  std::int64_t font_size = 0;
  std::vector<std::string> types;
};

// Fills `req` the way a typed decoder would: keys match in any letter case, null leaves a
// field alone, unknown keys are ignored, a value of the wrong type is an error ("json:
// cannot unmarshal …").
std::optional<std::string> decodeBurnStart(const json::value& body, burnStartRequest& req);

}  // namespace skyvane::handler
