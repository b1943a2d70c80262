// One burn-in job as the API shows it, and what a caller asks the burn-in service for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gofmt.hpp"
#include "core/json.hpp"

namespace skyvane::service {

struct BurnJob {
  std::string ID;
  std::string Video;    // relative to the recording root, cleaned, "/" separators
  std::string Danmaku;  // relative to the danmaku root, cleaned, "/" separators
  std::string Output;   // the result, relative to the recording root
  std::string Status;   // running, success, failed
  double Progress = 0;
  std::int64_t DurationMs = 0;
  // As requested (0 = the archive's first timestamp) until the subtitles are built, then
  // the one the builder used.
  std::int64_t BaseTS = 0;
  int Count = 0;  // danmaku written into the subtitles
  int FontSize = 0;
  std::int64_t SourceSize = 0;
  std::int64_t OutputSize = 0;  // left out of JSON when 0
  SysTime StartTime{};
  std::optional<SysTime> EndTime;
  std::string Error;  // left out when empty
};

json::value ToJson(const BurnJob& job);

struct BurnOptions {
  // Danmaku event types to show; absent = chat, gift, super_chat, guard. Present but empty
  // selects nothing.
  std::optional<std::vector<std::string>> Types;
  int FontSize = 0;  // ≤ 0 = 36
  double OffsetSec = 0;
};

struct BurnRequest {
  std::string Video;    // relative to the recording root
  std::string Danmaku;  // relative to the danmaku root
  std::int64_t BaseTS = 0;
  BurnOptions Options;
};

}  // namespace skyvane::service
