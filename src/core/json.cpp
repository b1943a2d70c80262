#include "core/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <boost/json/parse.hpp>

#include "core/strings.hpp"

namespace skyvane::json {

namespace {

void AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no representation for these
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // Shorten the exponent as "1e-07" → "1e-7".
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && e + 3 < s.size()) s.erase(e + 2, 1);
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void Newline(std::string& out, std::string_view indent, int depth) {
  out.push_back('\n');
  for (int i = 0; i < depth; ++i) out.append(indent);
}

void Write(std::string& out, const value& v, std::string_view indent, int depth) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      break;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      break;
    }
    case boost::json::kind::double_: AppendDouble(out, v.get_double()); break;
    case boost::json::kind::string: AppendQuoted(out, v.get_string()); break;
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.push_back(',');
        first = false;
        if (!indent.empty()) Newline(out, indent, depth + 1);
        Write(out, e, indent, depth + 1);
      }
      if (!indent.empty() && !a.empty()) Newline(out, indent, depth);
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      out.push_back('{');
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        if (!indent.empty()) Newline(out, indent, depth + 1);
        AppendQuoted(out, kv.key());
        out += indent.empty() ? ":" : ": ";
        Write(out, kv.value(), indent, depth + 1);
      }
      if (!indent.empty() && !o.empty()) Newline(out, indent, depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

namespace {

// ASCII bytes that go out unchanged; everything else below 0x80 is escaped.
constexpr auto kPlain = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

bool IsPlain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && kPlain[u];
}

bool IsCont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when none of the 8 bytes of `w` needs attention: all ASCII, none below 0x20, none of
// the five escaped characters. Checks a word at a time; the answer is exact.
bool Plain8(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  if ((w & kHigh) != 0) return false;
  if (((w - 0x20 * kOnes) & ~w & kHigh) != 0) return false;
  for (std::uint64_t ch : {'"', '\\', '<', '>', '&'}) {
    if (has_zero(w ^ (ch * kOnes))) return false;
  }
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes from `run` to `i` need no escape and are copied in one piece.
  std::size_t run = 0, i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsPlain(s[i])) {
      // Plain ASCII: a word at a time, then byte by byte up to what needs attention.
      for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
        std::memcpy(&w, s.data() + i, 8);
        if (!Plain8(w)) break;
      }
      while (i < s.size() && IsPlain(s[i])) ++i;
      continue;
    }
    if (c >= 0x80) {
      // Common CJK and Latin text: well-formed two- and three-byte sequences that cannot
      // be U+2028/U+2029 (E2 80 A8/A9) or surrogates (ED A0..BF), checked inline.
      if (i + 1 < s.size() && c >= 0xC2 && c <= 0xDF && IsCont(s[i + 1])) {
        i += 2;
        continue;
      }
      if (i + 2 < s.size() && c >= 0xE1 && c <= 0xEF && c != 0xE2 && c != 0xED && IsCont(s[i + 1]) &&
          IsCont(s[i + 2])) {
        i += 3;
        continue;
      }
      Rune r = DecodeRune(s, i);
      const bool invalid = r.cp == kRuneError && r.size == 1;
      if (!invalid && r.cp != 0x2028 && r.cp != 0x2029) {
        i += r.size;
        continue;
      }
      flush();
      out += invalid ? "\\ufffd" : r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
    run = ++i;
  }
  flush();
  out.push_back('"');
}

void EncodeTo(std::string& out, const value& v) { Write(out, v, {}, 0); }

std::string Encode(const value& v, std::string_view indent) {
  std::string out;
  Write(out, v, indent, 0);
  return out;
}

Result<value> Decode(std::string_view text) {
  boost::system::error_code ec;
  value v = boost::json::parse(text, ec);
  if (ec) return Fail(Error::New(ec.message()));
  return v;
}

}  // namespace skyvane::json
