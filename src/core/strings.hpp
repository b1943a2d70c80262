// Text helpers with Go's semantics where the wire formats or messages depend on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane {

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s);
std::string Trimmed(std::string_view s);

std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Decodes one UTF-8 character at s[i]; invalid bytes decode as U+FFFD of size 1.
struct Rune {
  char32_t cp;
  std::size_t size;
};
inline constexpr char32_t kRuneError = 0xFFFD;
Rune DecodeRune(std::string_view s, std::size_t i);
std::size_t RuneCount(std::string_view s);

// Decimal integer as Go's strconv.ParseInt(s, 10, 64): optional sign, digits only, in range.
std::optional<std::int64_t> ParseInt64(std::string_view s);

// A byte count as messages show it: "512 B", "300.0 KB", "1.5 GB" (units of 1024, one
// decimal); negative counts read as 0.
std::string HumanSize(std::int64_t bytes);

}  // namespace skyvane
