// Reading signatures back for the tests: the alphabet's inverse, and the push signature's
// payload (the RC4 key travels in the clear as the second byte).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "danmaku/douyin/push_signature.hpp"
#include "danmaku/douyin/webcast_crypto.hpp"

namespace skyvane::testsupport {

// Base64 bit layout over `alphabet`, '=' padding optional; nullopt on a foreign character.
inline std::optional<std::string> DecodeAlphabet(std::string_view text, std::string_view alphabet) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

struct PushSignatureParts {
  std::uint8_t header = 0, key = 0;
  std::string payload;  // 10 bytes
};

inline std::optional<PushSignatureParts> DecodePushSignature(std::string_view sig) {
  auto raw = DecodeAlphabet(sig, danmaku::douyin::kPushSignatureAlphabet);
  if (!raw || raw->size() != 12) return std::nullopt;
  PushSignatureParts p;
  p.header = static_cast<std::uint8_t>((*raw)[0]);
  p.key = static_cast<std::uint8_t>((*raw)[1]);
  p.payload = danmaku::douyin::Rc4(std::string(1, (*raw)[1]), raw->substr(2));
  return p;
}

}  // namespace skyvane::testsupport
