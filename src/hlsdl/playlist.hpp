// HLS playlist text: lines, master variants, key attributes and IVs. Pure functions over
// text; fetching lives in fetch.hpp and the walk that needs keys in load.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace skyvane::hlsdl {

using Bytes16 = std::array<std::uint8_t, 16>;

// CR LF becomes LF, then the text is split on LF (a trailing LF yields a last empty line).
std::vector<std::string> splitLines(std::string_view text);

// `ref` resolved against `base` (both loosely escaped first, see net::EscapeLoose); when
// either does not parse, `ref` as it is.
std::string resolveURL(std::string_view base, std::string_view ref);

struct KeyAttrs {
  std::string method;  // METHOD, empty when absent
  std::string uri;     // URI
  std::string iv;      // IV as written
};
// Reads METHOD, URI and IV of an "#EXT-X-KEY:" line; a later attribute replaces an earlier one.
KeyAttrs parseKeyAttrs(std::string_view line);

// "0x" + 32 hex digits (either case, prefix optional) into 16 bytes.
Result<Bytes16> parseIV(std::string_view text);

// A master playlist's variant: the "#EXT-X-STREAM-INF" line and the address under it.
struct Variant {
  std::string inf;
  std::string uri;  // resolved; empty until a non-tag line follows
};

// One entry per "#EXT-X-STREAM-INF" line, in order; none for a media playlist. The next
// line that is neither blank nor a tag gives the latest variant its address, resolved
// against `base` (the playlist's final address).
Result<std::vector<Variant>> parseVariants(const std::vector<std::string>& lines, std::string_view base);

// The variant with the highest BANDWIDTH (the first among equals; the first of all when no
// line has a usable one). Variants that never got an address are passed over; nullopt
// when none has one.
std::optional<std::size_t> pickVariant(const std::vector<Variant>& variants);

}  // namespace skyvane::hlsdl
