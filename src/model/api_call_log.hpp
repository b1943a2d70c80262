// One row of the API call log: a request that failed or changed something.
#pragma once

#include <cstdint>
#include <string>

#include "core/gofmt.hpp"
#include "core/json.hpp"

namespace skyvane::model {

struct APICallLog {
  std::string ID;
  std::string RequestID;
  std::string Method;
  std::string Path;  // the matched route pattern, or the raw path when none matched
  std::string URI;   // path and query, with credentials masked
  std::string ClientIP;
  std::string UserAgent;
  int Status = 0;
  std::int64_t RequestSize = 0;   // bytes
  std::int64_t ResponseSize = 0;  // bytes
  std::int64_t LatencyMs = 0;
  SysTime StartTime{};  // the epoch (default) means "not set"
  std::string Remark;
};

// Keys in field order; start_time as RFC 3339 with nanoseconds and the local offset.
json::value ToJson(const APICallLog& log);

}  // namespace skyvane::model
