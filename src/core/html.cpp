#include "core/html.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace skyvane {

namespace {

struct NamedRef {
  std::string_view name;
  char32_t cp;
  bool bare;  // also recognised without the closing ";"
};

// Sorted by name (byte order) for binary search. The HTML 4 set plus "apos" and the
// upper-case legacy aliases; code points as the HTML living standard maps them.
constexpr NamedRef kNamed[] = {
    {"AElig", 0x00C6, 1}, {"AMP", 0x0026, 1}, {"Aacute", 0x00C1, 1}, {"Acirc", 0x00C2, 1},
    {"Agrave", 0x00C0, 1}, {"Alpha", 0x0391, 0}, {"Aring", 0x00C5, 1}, {"Atilde", 0x00C3, 1},
    {"Auml", 0x00C4, 1}, {"Beta", 0x0392, 0}, {"COPY", 0x00A9, 1}, {"Ccedil", 0x00C7, 1}, {"Chi", 0x03A7, 0},
    {"Dagger", 0x2021, 0}, {"Delta", 0x0394, 0}, {"ETH", 0x00D0, 1}, {"Eacute", 0x00C9, 1},
    {"Ecirc", 0x00CA, 1}, {"Egrave", 0x00C8, 1}, {"Epsilon", 0x0395, 0}, {"Eta", 0x0397, 0},
    {"Euml", 0x00CB, 1}, {"GT", 0x003E, 1}, {"Gamma", 0x0393, 0}, {"Iacute", 0x00CD, 1}, {"Icirc", 0x00CE, 1},
    {"Igrave", 0x00CC, 1}, {"Iota", 0x0399, 0}, {"Iuml", 0x00CF, 1}, {"Kappa", 0x039A, 0}, {"LT", 0x003C, 1},
    {"Lambda", 0x039B, 0}, {"Mu", 0x039C, 0}, {"Ntilde", 0x00D1, 1}, {"Nu", 0x039D, 0}, {"OElig", 0x0152, 0},
    {"Oacute", 0x00D3, 1}, {"Ocirc", 0x00D4, 1}, {"Ograve", 0x00D2, 1}, {"Omega", 0x03A9, 0},
    {"Omicron", 0x039F, 0}, {"Oslash", 0x00D8, 1}, {"Otilde", 0x00D5, 1}, {"Ouml", 0x00D6, 1},
    {"Phi", 0x03A6, 0}, {"Pi", 0x03A0, 0}, {"Prime", 0x2033, 0}, {"Psi", 0x03A8, 0}, {"QUOT", 0x0022, 1},
    {"REG", 0x00AE, 1}, {"Rho", 0x03A1, 0}, {"Scaron", 0x0160, 0}, {"Sigma", 0x03A3, 0}, {"THORN", 0x00DE, 1},
    {"Tau", 0x03A4, 0}, {"Theta", 0x0398, 0}, {"Uacute", 0x00DA, 1}, {"Ucirc", 0x00DB, 1},
    {"Ugrave", 0x00D9, 1}, {"Upsilon", 0x03A5, 0}, {"Uuml", 0x00DC, 1}, {"Xi", 0x039E, 0},
    {"Yacute", 0x00DD, 1}, {"Yuml", 0x0178, 0}, {"Zeta", 0x0396, 0}, {"aacute", 0x00E1, 1},
    {"acirc", 0x00E2, 1}, {"acute", 0x00B4, 1}, {"aelig", 0x00E6, 1}, {"agrave", 0x00E0, 1},
    {"alefsym", 0x2135, 0}, {"alpha", 0x03B1, 0}, {"amp", 0x0026, 1}, {"and", 0x2227, 0}, {"ang", 0x2220, 0},
    {"apos", 0x0027, 0}, {"aring", 0x00E5, 1}, {"asymp", 0x2248, 0}, {"atilde", 0x00E3, 1},
    {"auml", 0x00E4, 1}, {"bdquo", 0x201E, 0}, {"beta", 0x03B2, 0}, {"brvbar", 0x00A6, 1},
    {"bull", 0x2022, 0}, {"cap", 0x2229, 0}, {"ccedil", 0x00E7, 1}, {"cedil", 0x00B8, 1}, {"cent", 0x00A2, 1},
    {"chi", 0x03C7, 0}, {"circ", 0x02C6, 0}, {"clubs", 0x2663, 0}, {"cong", 0x2245, 0}, {"copy", 0x00A9, 1},
    {"crarr", 0x21B5, 0}, {"cup", 0x222A, 0}, {"curren", 0x00A4, 1}, {"dArr", 0x21D3, 0},
    {"dagger", 0x2020, 0}, {"darr", 0x2193, 0}, {"deg", 0x00B0, 1}, {"delta", 0x03B4, 0},
    {"diams", 0x2666, 0}, {"divide", 0x00F7, 1}, {"eacute", 0x00E9, 1}, {"ecirc", 0x00EA, 1},
    {"egrave", 0x00E8, 1}, {"empty", 0x2205, 0}, {"emsp", 0x2003, 0}, {"ensp", 0x2002, 0},
    {"epsilon", 0x03B5, 0}, {"equiv", 0x2261, 0}, {"eta", 0x03B7, 0}, {"eth", 0x00F0, 1}, {"euml", 0x00EB, 1},
    {"euro", 0x20AC, 0}, {"exist", 0x2203, 0}, {"fnof", 0x0192, 0}, {"forall", 0x2200, 0},
    {"frac12", 0x00BD, 1}, {"frac14", 0x00BC, 1}, {"frac34", 0x00BE, 1}, {"frasl", 0x2044, 0},
    {"gamma", 0x03B3, 0}, {"ge", 0x2265, 0}, {"gt", 0x003E, 1}, {"hArr", 0x21D4, 0}, {"harr", 0x2194, 0},
    {"hearts", 0x2665, 0}, {"hellip", 0x2026, 0}, {"iacute", 0x00ED, 1}, {"icirc", 0x00EE, 1},
    {"iexcl", 0x00A1, 1}, {"igrave", 0x00EC, 1}, {"image", 0x2111, 0}, {"infin", 0x221E, 0},
    {"int", 0x222B, 0}, {"iota", 0x03B9, 0}, {"iquest", 0x00BF, 1}, {"isin", 0x2208, 0}, {"iuml", 0x00EF, 1},
    {"kappa", 0x03BA, 0}, {"lArr", 0x21D0, 0}, {"lambda", 0x03BB, 0}, {"lang", 0x27E8, 0},
    {"laquo", 0x00AB, 1}, {"larr", 0x2190, 0}, {"lceil", 0x2308, 0}, {"ldquo", 0x201C, 0}, {"le", 0x2264, 0},
    {"lfloor", 0x230A, 0}, {"lowast", 0x2217, 0}, {"loz", 0x25CA, 0}, {"lrm", 0x200E, 0},
    {"lsaquo", 0x2039, 0}, {"lsquo", 0x2018, 0}, {"lt", 0x003C, 1}, {"macr", 0x00AF, 1}, {"mdash", 0x2014, 0},
    {"micro", 0x00B5, 1}, {"middot", 0x00B7, 1}, {"minus", 0x2212, 0}, {"mu", 0x03BC, 0},
    {"nabla", 0x2207, 0}, {"nbsp", 0x00A0, 1}, {"ndash", 0x2013, 0}, {"ne", 0x2260, 0}, {"ni", 0x220B, 0},
    {"not", 0x00AC, 1}, {"notin", 0x2209, 0}, {"nsub", 0x2284, 0}, {"ntilde", 0x00F1, 1}, {"nu", 0x03BD, 0},
    {"oacute", 0x00F3, 1}, {"ocirc", 0x00F4, 1}, {"oelig", 0x0153, 0}, {"ograve", 0x00F2, 1},
    {"oline", 0x203E, 0}, {"omega", 0x03C9, 0}, {"omicron", 0x03BF, 0}, {"oplus", 0x2295, 0},
    {"or", 0x2228, 0}, {"ordf", 0x00AA, 1}, {"ordm", 0x00BA, 1}, {"oslash", 0x00F8, 1}, {"otilde", 0x00F5, 1},
    {"otimes", 0x2297, 0}, {"ouml", 0x00F6, 1}, {"para", 0x00B6, 1}, {"part", 0x2202, 0},
    {"permil", 0x2030, 0}, {"perp", 0x22A5, 0}, {"phi", 0x03C6, 0}, {"pi", 0x03C0, 0}, {"piv", 0x03D6, 0},
    {"plusmn", 0x00B1, 1}, {"pound", 0x00A3, 1}, {"prime", 0x2032, 0}, {"prod", 0x220F, 0},
    {"prop", 0x221D, 0}, {"psi", 0x03C8, 0}, {"quot", 0x0022, 1}, {"rArr", 0x21D2, 0}, {"radic", 0x221A, 0},
    {"rang", 0x27E9, 0}, {"raquo", 0x00BB, 1}, {"rarr", 0x2192, 0}, {"rceil", 0x2309, 0},
    {"rdquo", 0x201D, 0}, {"real", 0x211C, 0}, {"reg", 0x00AE, 1}, {"rfloor", 0x230B, 0}, {"rho", 0x03C1, 0},
    {"rlm", 0x200F, 0}, {"rsaquo", 0x203A, 0}, {"rsquo", 0x2019, 0}, {"sbquo", 0x201A, 0},
    {"scaron", 0x0161, 0}, {"sdot", 0x22C5, 0}, {"sect", 0x00A7, 1}, {"shy", 0x00AD, 1}, {"sigma", 0x03C3, 0},
    {"sigmaf", 0x03C2, 0}, {"sim", 0x223C, 0}, {"spades", 0x2660, 0}, {"sub", 0x2282, 0}, {"sube", 0x2286, 0},
    {"sum", 0x2211, 0}, {"sup", 0x2283, 0}, {"sup1", 0x00B9, 1}, {"sup2", 0x00B2, 1}, {"sup3", 0x00B3, 1},
    {"supe", 0x2287, 0}, {"szlig", 0x00DF, 1}, {"tau", 0x03C4, 0}, {"there4", 0x2234, 0},
    {"theta", 0x03B8, 0}, {"thetasym", 0x03D1, 0}, {"thinsp", 0x2009, 0}, {"thorn", 0x00FE, 1},
    {"tilde", 0x02DC, 0}, {"times", 0x00D7, 1}, {"trade", 0x2122, 0}, {"uArr", 0x21D1, 0},
    {"uacute", 0x00FA, 1}, {"uarr", 0x2191, 0}, {"ucirc", 0x00FB, 1}, {"ugrave", 0x00F9, 1},
    {"uml", 0x00A8, 1}, {"upsih", 0x03D2, 0}, {"upsilon", 0x03C5, 0}, {"uuml", 0x00FC, 1},
    {"weierp", 0x2118, 0}, {"xi", 0x03BE, 0}, {"yacute", 0x00FD, 1}, {"yen", 0x00A5, 1}, {"yuml", 0x00FF, 1},
    {"zeta", 0x03B6, 0}, {"zwj", 0x200D, 0}, {"zwnj", 0x200C, 0},
};

// The longest name that may appear without ";" ("Aacute", "brvbar", ...).
constexpr std::size_t kLongestBare = 6;

// Browsers read code points 0x80-0x9F as Windows-1252.
constexpr std::array<char32_t, 32> kC1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

const NamedRef* FindNamed(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                             [](const NamedRef& r, std::string_view n) { return r.name < n; });
  if (it == std::end(kNamed) || it->name != name) return nullptr;
  return it;
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at s[0] == '&'. Answers how many bytes it took (0: not a reference).
std::size_t DecodeOne(std::string_view s, std::string& out) {
  std::size_t i = 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_from = i;
    std::uint32_t value = 0;
    for (; i < s.size(); ++i) {
      int d = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
      if (d < 0) break;
      // Saturate: anything this large is out of range anyway.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (i == digits_from) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    char32_t cp = value;
    if (cp >= 0x80 && cp <= 0x9F) {
      cp = kC1[cp - 0x80];
    } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = 0xFFFD;
    }
    AppendUTF8(out, cp);
    return i;
  }
  while (i < s.size() && IsAlnum(s[i])) ++i;
  std::string_view name = s.substr(1, i - 1);
  if (name.empty()) return 0;
  if (i < s.size() && s[i] == ';') {
    if (const NamedRef* r = FindNamed(name)) {
      AppendUTF8(out, r->cp);
      return i + 1;
    }
  }
  // A legacy name directly followed by more letters ("&ampx") still counts, longest first.
  for (std::size_t n = std::min(name.size(), kLongestBare); n >= 2; --n) {
    if (const NamedRef* r = FindNamed(name.substr(0, n)); r != nullptr && r->bare) {
      AppendUTF8(out, r->cp);
      return 1 + n;
    }
  }
  return 0;
}

}  // namespace

std::string UnescapeHTML(std::string_view s) {
  std::size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, amp));
  out.reserve(s.size());
  while (amp < s.size()) {
    std::size_t used = DecodeOne(s.substr(amp), out);
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    std::size_t next = s.find('&', amp + used);
    if (next == std::string_view::npos) next = s.size();
    out.append(s.substr(amp + used, next - amp - used));
    amp = next;
  }
  return out;
}

}  // namespace skyvane
