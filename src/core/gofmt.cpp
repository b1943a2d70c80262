#include "core/gofmt.hpp"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane {

namespace {

std::tm LocalTm(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Splits into whole seconds and nanoseconds, flooring for times before 1970.
std::pair<std::int64_t, std::int64_t> SplitNanos(SysTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return {secs, frac};
}

// Appends ".ddd" for a fraction of `digits` places with trailing zeros removed.
void AppendFraction(std::string& out, std::uint64_t frac, int digits) {
  if (frac == 0) return;
  char buf[16];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int len = digits;
  while (len > 0 && buf[len - 1] == '0') --len;
  out.push_back('.');
  out.append(buf, len);
}

}  // namespace

namespace {

char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Written by hand rather than with fmt: large state files hold tens of thousands of times.
void AppendLocal(std::string& out, const std::tm& tm, std::int64_t frac) {
  char buf[32];
  char* p = buf;
  const int year = tm.tm_year + 1900;
  if (year >= 0 && year <= 9999) {
    p = Put2(Put2(p, year / 100), year % 100);
  } else {
    p = fmt::format_to(p, "{:04}", year);
  }
  *p++ = '-';
  p = Put2(p, tm.tm_mon + 1);
  *p++ = '-';
  p = Put2(p, tm.tm_mday);
  *p++ = 'T';
  p = Put2(p, tm.tm_hour);
  *p++ = ':';
  p = Put2(p, tm.tm_min);
  *p++ = ':';
  p = Put2(p, tm.tm_sec);
  out.append(buf, p);
  AppendFraction(out, static_cast<std::uint64_t>(frac), 9);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out.push_back('Z');
    return;
  }
  p = buf;
  *p++ = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  p = Put2(p, static_cast<int>(off / 3600 % 100));
  *p++ = ':';
  p = Put2(p, static_cast<int>((off / 60) % 60));
  out.append(buf, p);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The calendar fields of `secs` shifted by `off`, by arithmetic alone (proleptic Gregorian).
std::tm ShiftedTm(std::int64_t secs, long off) {
  const std::int64_t local = secs + off;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t sod = local - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t mon = mp < 10 ? mp + 3 : mp - 9;
  std::tm tm{};
  tm.tm_year = static_cast<int>(yoe + era * 400 + (mon <= 2) - 1900);
  tm.tm_mon = static_cast<int>(mon - 1);
  tm.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  tm.tm_hour = static_cast<int>(sod / 3600);
  tm.tm_min = static_cast<int>(sod / 60 % 60);
  tm.tm_sec = static_cast<int>(sod % 60);
  tm.tm_gmtoff = off;
  return tm;
}

bool SameFields(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_gmtoff == b.tm_gmtoff;
}

}  // namespace

void AppendRFC3339Nano(std::string& out, SysTime t) {
  auto [secs, frac] = SplitNanos(t);
  AppendLocal(out, LocalTm(static_cast<std::time_t>(secs)), frac);
}

void RFC3339Formatter::Append(std::string& out, SysTime t) {
  auto [secs, frac] = SplitNanos(t);
  const std::int64_t day = FloorDiv(secs, 86400);
  Day& d = days_[static_cast<std::size_t>(day) % days_.size()];
  if (!d.known || d.day != day) {
    // The day is uniform when the zone's own answers at its first and last second agree
    // with plain arithmetic on one offset (no transition, no leap-second zone).
    const std::int64_t first = day * 86400, last = first + 86399;
    const std::tm a = LocalTm(static_cast<std::time_t>(first));
    const std::tm b = LocalTm(static_cast<std::time_t>(last));
    d = {.day = day, .off = a.tm_gmtoff, .known = true,
         .uniform = a.tm_gmtoff == b.tm_gmtoff && SameFields(a, ShiftedTm(first, a.tm_gmtoff)) &&
                    SameFields(b, ShiftedTm(last, a.tm_gmtoff))};
  }
  AppendLocal(out, d.uniform ? ShiftedTm(secs, d.off) : LocalTm(static_cast<std::time_t>(secs)), frac);
}

std::string FormatRFC3339Nano(SysTime t) {
  std::string out;
  AppendRFC3339Nano(out, t);
  return out;
}

std::optional<SysTime> ParseRFC3339(std::string_view s) {
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  auto Y = num(0, 4), M = num(5, 2), D = num(8, 2), h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  if (!Y || !M || !D || !h || !m || !sec) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0'), ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    while (digits++ < 9) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':') return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *Y - 1900;
  tm.tm_mon = *M - 1;
  tm.tm_mday = *D;
  tm.tm_hour = *h;
  tm.tm_min = *m;
  tm.tm_sec = *sec;
  std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset;
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(secs) +
                                                                std::chrono::nanoseconds(nanos)));
}

std::string FormatLogTimestamp(SysTime t) {
  std::tm tm = LocalTm(std::chrono::system_clock::to_time_t(t));
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Work on the magnitude as unsigned so that the most negative value is representable.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  std::string out;
  if (u < 1'000'000'000ULL) {
    // Sub-second: one unit, with a fraction.
    const char* unit;
    std::uint64_t div;
    int digits;
    if (u < 1'000) {
      return (neg ? "-" : "") + fmt::format("{}ns", u);
    } else if (u < 1'000'000) {
      unit = "µs", div = 1'000, digits = 3;
    } else {
      unit = "ms", div = 1'000'000, digits = 6;
    }
    out = fmt::format("{}", u / div);
    AppendFraction(out, u % div, digits);
    out += unit;
  } else {
    std::uint64_t secs = u / 1'000'000'000ULL;
    std::uint64_t frac = u % 1'000'000'000ULL;
    std::uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
    if (h > 0) out += fmt::format("{}h", h);
    if (h > 0 || m > 0) out += fmt::format("{}m", m);
    out += fmt::format("{}", s);
    AppendFraction(out, frac, 9);
    out.push_back('s');
  }
  return neg ? "-" + out : out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.cp == kRuneError && r.size == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (r.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r.cp < 0x20 || r.cp == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.cp));
        } else if ((r.cp >= 0x80 && r.cp < 0xA0) || r.cp == 0xAD || r.cp == 0x2028 || r.cp == 0x2029 ||
                   r.cp == 0xFEFF) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.cp));
        } else {
          out.append(s.substr(i, r.size));
        }
    }
    i += r.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace skyvane
