#include "live/douyin_page.hpp"

#include <string.h>

#include <re2/re2.h>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace skyvane::live {

namespace {

// Byte-wise matching: every literal in the patterns is ASCII, and a page with invalid UTF-8
// must still match where the text around the bytes does.
RE2::Options PageOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// A pattern and the literal text every match of it begins with. Searching starts at the
// literal's first occurrence: that finds the same first match, and keeps the regex engine
// from scanning the megabyte before it (twice, forward and back, on a page without newlines).
struct Pattern {
  Pattern(std::string_view literal, const char* re) : literal(literal), re(re, PageOptions()) {}
  std::string_view literal;
  RE2 re;
};

struct Patterns {
  Pattern room{R"(room\":{\"id_str\":\")", R"(room\\":\{\\"id_str\\":\\"(\d+)\\",\\"status\\":(\d+))"};
  Pattern title{R"(status_str\":\")", R"(status_str\\":\\"\d+\\",\\"title\\":\\"(.*?)\\")"};
  Pattern owner{R"(\"owner\":{\"id_str\":\")",
                R"(\\"owner\\":\{\\"id_str\\":\\".*?\\",\\"sec_uid\\":\\".*?\\",\\"nickname\\":\\"(.*?)\\")"};
  Pattern anchor{R"(\"anchor\":{\"id_str\":\")",
                 R"(\\"anchor\\":\{\\"id_str\\":\\".*?\\",\\"sec_uid\\":\\".*?\\",\\"nickname\\":\\"(.*?)\\")"};
  Pattern cover{R"(\"cover\":{\"url_list\":[\")", R"(\\"cover\\":\{\\"url_list\\":\[\\"(.*?)\\")"};
  Pattern avatar{R"(\"avatar_thumb\":{\"url_list\":[\")", R"(\\"avatar_thumb\\":\{\\"url_list\\":\[\\"(.*?)\\")"};
};

const Patterns& P() {
  static const Patterns p;
  return p;
}

// Where `literal` first occurs in text[from:], or npos.
std::size_t Find(std::string_view text, std::string_view literal, std::size_t from) {
  // Also keeps an empty text's null pointer away from memmem.
  if (from > text.size() || text.size() - from < literal.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, literal.data(), literal.size());
  return at == nullptr ? std::string_view::npos : static_cast<const char*>(at) - text.data();
}

// The first match of `p` in text[from:]: its groups (0 and up to `n` - 1), or false.
bool FirstMatch(const Pattern& p, std::string_view text, std::size_t from, re2::StringPiece* groups, int n) {
  std::size_t start = Find(text, p.literal, from);
  if (start == std::string_view::npos) return false;
  return p.re.Match(re2::StringPiece(text.data(), text.size()), start, text.size(), RE2::UNANCHORED, groups, n);
}

constexpr std::string_view kFlvPullURL = R"(\"flv_pull_url\":{)";

// Group 1 of the first match of `p` in text[from:], or nullopt.
std::optional<std::string_view> FirstGroup(const Pattern& p, std::string_view text, std::size_t from = 0) {
  re2::StringPiece groups[2];
  if (!FirstMatch(p, text, from, groups, 2)) return std::nullopt;
  return std::string_view(groups[1].data(), groups[1].size());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kRuneError;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// FLV addresses keyed by quality; empty when the object is not a JSON object of strings.
std::map<std::string, std::string> DecodeFlvMap(std::string_view object_text) {
  auto v = json::Decode(douyinUnescape(object_text));
  if (!v || !v->is_object()) return {};
  std::map<std::string, std::string> out;
  for (const auto& kv : v->get_object()) {
    if (kv.value().is_null()) {
      out[std::string(kv.key())];
    } else if (kv.value().is_string()) {
      out[std::string(kv.key())] = std::string(kv.value().get_string());
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::string douyinUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out.push_back(c);
      continue;
    }
    char next = s[i + 1];
    if (next == '"' || next == '/') {
      out.push_back(next);
      ++i;
    } else if (next == '\\') {
      out.append("\\\\");
      ++i;
    } else if (next == 'u' && i + 5 < s.size()) {
      char32_t cp = 0;
      bool ok = true;
      for (std::size_t k = i + 2; k <= i + 5; ++k) {
        int h = HexValue(s[k]);
        if (h < 0) {
          ok = false;
          break;
        }
        cp = cp * 16 + static_cast<char32_t>(h);
      }
      if (ok) {
        AppendUTF8(out, cp);
        i += 5;
      } else {
        out.push_back(c);  // the "u" and what follows are copied as they come
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string_view> scanJSONObject(std::string_view page, std::size_t open) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < page.size(); ++i) {
    char c = page[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
      continue;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return page.substr(open, i - open + 1);
      --depth;
    }
  }
  return std::nullopt;
}

Result<douyinRoomData> parseDouyinRoomBody(std::string_view page) {
  const Patterns& p = P();
  re2::StringPiece room[3];
  if (!FirstMatch(p.room, page, 0, room, 3)) {
    return Fail(Error::New("抖音页面未找到直播间数据（房间不存在、链接失效或被风控拦截）"));
  }
  douyinRoomData d;
  d.roomID = std::string(room[1].data(), room[1].size());
  d.status = ParseInt64(std::string_view(room[2].data(), room[2].size())).value_or(0);
  std::size_t room_end = static_cast<std::size_t>(room[0].data() - page.data()) + room[0].size();

  if (auto t = FirstGroup(p.title, page, room_end)) d.title = douyinUnescape(*t);
  auto name = FirstGroup(p.owner, page);
  if (!name) name = FirstGroup(p.anchor, page);
  if (name) d.nickname = douyinUnescape(*name);
  auto cover = FirstGroup(p.cover, page);
  if (!cover) cover = FirstGroup(p.avatar, page);
  if (cover) d.cover = douyinUnescape(*cover);

  if (auto at = Find(page, kFlvPullURL, 0); at != std::string_view::npos) {
    if (auto obj = scanJSONObject(page, at + kFlvPullURL.size() - 1)) d.flvPullURL = DecodeFlvMap(*obj);
  }
  return d;
}

}  // namespace skyvane::live
