// Textual formats that the API and the logs share with the rest of the ecosystem:
// RFC 3339 times with nanoseconds, compact durations, and quoted strings.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane {

using SysTime = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05.999999999-07:00" in the local zone; trailing zeros of the fraction
// are dropped (and the dot with them); a zero offset prints as "Z".
std::string FormatRFC3339Nano(SysTime t);
// The same text appended to `out`.
void AppendRFC3339Nano(std::string& out, SysTime t);

// AppendRFC3339Nano for many times in a row, asking the time zone once per UTC day instead
// of once per time. It relies on no zone changing its offset twice within one day (a day
// with one change is formatted time by time), and it does not notice a change of the
// process's zone: use one for one batch, such as one document.
class RFC3339Formatter {
 public:
  void Append(std::string& out, SysTime t);

 private:
  struct Day {
    std::int64_t day = 0;  // days since 1970-01-01 UTC
    long off = 0;
    bool known = false;
    bool uniform = false;  // `off` holds for every second of the day
  };
  std::array<Day, 8> days_{};  // a few days at once: created, updated and recorded times interleave
};
// Parses the RFC 3339 forms (with or without fraction, "Z" or an offset).
std::optional<SysTime> ParseRFC3339(std::string_view s);

// "2006/01/02 15:04:05", local time: the process log prefix.
std::string FormatLogTimestamp(SysTime t);

// Compact duration: "0s", "850ns", "1.5µs", "1.503ms", "2m3.5s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A double-quoted string with escapes for quotes, backslashes and unprintable characters.
std::string Quote(std::string_view s);

}  // namespace skyvane
