// The day-cached formatter must give FormatRFC3339Nano's text for every time, including the
// days on which a zone changes its offset and zones that count leap seconds.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/gofmt.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;

TEST(RFC3339Formatter, MatchesPerTimeFormattingInEveryZone) {
  std::optional<std::string> old;
  if (const char* tz = std::getenv("TZ")) old = tz;
  for (const char* tz : {"UTC", "Asia/Shanghai", "America/St_Johns", "Australia/Lord_Howe", "Europe/London",
                         "right/UTC", "EST5EDT,M3.2.0,M11.1.0"}) {
    if (std::string(tz).find(',') == std::string::npos &&
        !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / tz)) {
      continue;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
    RFC3339Formatter f;
    // A year around 2024 in steps of under two hours, so every day (the switches too) is hit,
    // interleaved with far-away times so that the per-day slots are reused.
    const SysTime start = SysTime(1704067200s) - 86400s * 3;
    for (SysTime t = start; t < start + 86400s * 370; t += 4999s + 123ms) {
      for (SysTime u : {t, SysTime(-86400s * 400 - 1ns), t + 86400s * 8, SysTime(951782400s) + 3600s * 11}) {
        std::string got;
        f.Append(got, u);
        ASSERT_EQ(got, FormatRFC3339Nano(u)) << tz;
      }
    }
  }
  if (old) {
    ::setenv("TZ", old->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace skyvane
