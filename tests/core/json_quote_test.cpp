// AppendQuoted skips plain ASCII a word at a time and checks common UTF-8 inline; both
// shortcuts must give exactly what escaping one character at a time gives, wherever the
// characters that need attention fall.
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace skyvane {
namespace {

// One character at a time: the escapes of json.hpp, spelled out.
std::string SlowQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Rune r = DecodeRune(s, i);
      if (r.cp == kRuneError && r.size == 1) {
        out += "\\ufffd";
      } else if (r.cp == 0x2028 || r.cp == 0x2029) {
        out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, r.size));
      }
      i += r.size;
      continue;
    }
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out + "\"";
}

TEST(JsonQuote, ShortcutsMatchCharacterByCharacterEscaping) {
  // Pieces that stress the shortcuts: plain runs, every escaped ASCII character, DEL, valid
  // and invalid multi-byte forms (overlong, surrogate, truncated, stray continuation),
  // U+2028/U+2029 and their near neighbours, U+FFFD itself, four-byte characters.
  const std::string_view pieces[] = {
      "abcdefgh", "x", "0123456789", "\"", "\\", "<", ">", "&", "\n", "\r", "\t", std::string_view("\0", 1),
      "\x01", "\x1f", "\x7f", " ", "é", "\xc2\x80", "\xc1\xbf", "中", "文字", "\xe0\x80\xaf", "\xe0\xa0\x80",
      "\xed\xa0\x80", "\xed\x9f\xbf", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xa7", "\xe2\x80\xaa", "\xef\xbf\xbd",
      "\xef\xbf\xbf", "😀", "\xf0\x9f\x98", "\xe4\xb8", "\xc3", "\x80", "\xbf", "\xff", "\xf4\x90\x80\x80"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), len(0, 24);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (std::size_t k = len(rng); k > 0; --k) s += pieces[pick(rng)];
    std::string got = "prefix";
    json::AppendQuoted(got, s);
    ASSERT_EQ(got, "prefix" + SlowQuote(s)) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace skyvane
