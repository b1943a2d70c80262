// The day-cached formatter must give FormatRFC3339Nano's text for every time, including the
// days on which a zone changes its offset and zones that count leap seconds.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/gofmt.hpp"
#include "support/scoped_tz.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;

// Literal texts, so that the formatter and the per-time path cannot share a fault: offsets of
// half an hour and negative ones, times before 1970, fractions trimmed of trailing zeros.
TEST(RFC3339Formatter, KnownTexts) {
  struct Case {
    const char* tz;
    SysTime t;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", SysTime(-1500ms), "1969-12-31T23:59:58.5Z"},
      {"UTC", SysTime(0s), "1970-01-01T00:00:00Z"},
      {"UTC", SysTime(1700000000s + 123456789ns), "2023-11-14T22:13:20.123456789Z"},
      {"Asia/Shanghai", SysTime(1700000000s), "2023-11-15T06:13:20+08:00"},
      {"America/St_Johns", SysTime(1700000000s), "2023-11-14T18:43:20-03:30"},
      {"Asia/Kolkata", SysTime(-86400s * 365 + 100ms), "1969-01-01T05:30:00.1+05:30"},
  };
  for (const auto& c : cases) {
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / c.tz)) continue;
    testsupport::ScopedTZ scoped(c.tz);
    RFC3339Formatter f;
    std::string got;
    f.Append(got, c.t);
    EXPECT_EQ(got, c.want) << c.tz;
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.want) << c.tz;
  }
}

TEST(RFC3339Formatter, MatchesPerTimeFormattingInEveryZone) {
  for (const char* tz : {"UTC", "Asia/Shanghai", "America/St_Johns", "Australia/Lord_Howe", "Europe/London",
                         "right/UTC", "EST5EDT,M3.2.0,M11.1.0"}) {
    if (std::string(tz).find(',') == std::string::npos &&
        !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / tz)) {
      continue;
    }
    testsupport::ScopedTZ scoped(tz);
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
}

}  // namespace
}  // namespace skyvane
