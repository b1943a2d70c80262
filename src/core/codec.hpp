// Small text codecs the platform clients share (live sites, share-link parsers, the Douyin
// chat signer): MD5 for request signatures, Base64 for signature templates, and taking one
// value out of a page with a pattern. They live in core so those siblings need not reach
// into each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace skyvane {

// Lower-case hex MD5 of the bytes.
std::string Md5Hex(std::string_view data);

// Standard alphabet, padding optional; nullopt on any other character.
std::optional<std::string> Base64Decode(std::string_view text);

// The first capture group of the first match of `re` in `text`.
std::optional<std::string> FirstCapture(std::string_view text, const RE2& re);

// Wall-clock time, for request timestamps.
std::int64_t UnixMillis();

}  // namespace skyvane
