// The archive line parser on arbitrary lines, in the tightest buffer its contract allows
// (exactly 8 readable bytes past the end, so a longer read is caught), against a reference
// made of Boost.JSON's parser and the archive's typing rules:
// - the parser takes a line exactly when the reference reads an event from it (unless it
//   nests deeper than the parser's limit), and then the same event;
// - an event written back out reads back as the same event.
// Lone UTF-16 surrogate escapes, which the parser reads as U+FFFD and Boost.JSON refuses,
// are made \uFFFD for the reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/basic_parser_impl.hpp>

#include "core/strings.hpp"
#include "danmaku/event.hpp"
#include "danmaku/line_parser.hpp"
#include "support.hpp"

using namespace skyvane;
using namespace skyvane::danmaku;

namespace {

// The parser reads up to this many bytes past the end of the text.
constexpr std::size_t kSlack = 8;

// Invalid UTF-8 bytes as U+FFFD, one per byte: what the archive readers hand the parser.
std::string RepairUTF8(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    Rune r = DecodeRune(in, i);
    if (r.cp == kRuneError && r.size == 1) out += "\xEF\xBF\xBD";
    else out.append(in.substr(i, r.size));
    i += r.size;
  }
  return out;
}

// ParseEventLine over a heap copy with exactly kSlack bytes after the text.
std::optional<DanmakuEvent> Parse(std::string_view text) {
  std::unique_ptr<char[]> buf(new char[text.size() + kSlack]);
  std::memcpy(buf.get(), text.data(), text.size());
  std::memset(buf.get() + text.size(), 'x', kSlack);
  std::string arena;
  DanmakuEventView view;
  if (!ParseEventLine(std::string_view(buf.get(), text.size()), arena, view)) return std::nullopt;
  return ToOwned(view);
}

// The reference's typing rules, as a handler of Boost.JSON's parser: the members apply in
// the order they come, as the archive reader applies repeated keys (a null after a value
// changes nothing, a mistyped one anywhere spoils the line).
class Reference {
 public:
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  DanmakuEvent event;
  bool typed = true;  // false once the document is no object or a known member is mistyped
  int max_depth = 0;

  using ec_t = boost::system::error_code;
  using sv_t = boost::json::string_view;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return Open(Kind::Object); }
  bool on_object_end(std::size_t, ec_t&) { return Close(); }
  bool on_array_begin(ec_t&) { return Open(Kind::Other); }
  bool on_array_end(std::size_t, ec_t&) { return Close(); }
  bool on_key_part(sv_t s, std::size_t, ec_t&) { return Part(s); }
  bool on_key(sv_t s, std::size_t, ec_t&) {
    (depth_ == 1 ? key_ : room_key_) = Whole(s);
    return true;
  }
  bool on_string_part(sv_t s, std::size_t, ec_t&) { return Part(s); }
  bool on_string(sv_t s, std::size_t, ec_t&) {
    text_ = Whole(s);
    return Value(Kind::String);
  }
  bool on_number_part(sv_t s, ec_t&) { return Part(s); }
  bool on_int64(std::int64_t i, sv_t s, ec_t&) {
    negative_ = Whole(s).starts_with('-');  // "-0" included
    int_ = i;
    return Value(Kind::Int);
  }
  bool on_uint64(std::uint64_t u, sv_t s, ec_t&) {
    Whole(s);
    uint_ = u;
    return Value(Kind::Uint);
  }
  bool on_double(double, sv_t s, ec_t&) {
    Whole(s);
    return Value(Kind::Other);
  }
  bool on_bool(bool, ec_t&) { return Value(Kind::Other); }
  bool on_null(ec_t&) { return Value(Kind::Null); }
  bool on_comment_part(sv_t, ec_t&) { return true; }
  bool on_comment(sv_t, ec_t&) { return true; }

 private:
  enum class Kind { Null, String, Int, Uint, Object, Other };

  bool Part(sv_t s) {
    parts_.append(s.data(), s.size());
    return true;
  }
  std::string Whole(sv_t s) {
    std::string out = std::move(parts_);
    parts_.clear();
    out.append(s.data(), s.size());
    return out;
  }

  bool Open(Kind kind) {
    Value(kind);
    max_depth = std::max(max_depth, ++depth_);
    return true;
  }
  bool Close() {
    if (depth_-- == 2) in_room_ = false;
    return true;
  }

  // A value at the current depth: the document, a member of the event or one of the room.
  bool Value(Kind kind) {
    if (depth_ == 0) {
      if (kind != Kind::Object) typed = false;
    } else if (depth_ == 1) {
      Member(kind);
    } else if (depth_ == 2 && in_room_) {
      DanmakuRoom& r = event.Room;
      const std::string& k = room_key_;
      Str(k == "id" ? &r.ID : k == "name" ? &r.Name : k == "title" ? &r.Title : k == "avatar" ? &r.Avatar : nullptr,
          kind);
    }
    return true;
  }

  void Str(std::string* field, Kind kind) {
    if (field == nullptr || kind == Kind::Null) return;
    if (kind == Kind::String) *field = text_;
    else typed = false;
  }

  template <typename T>
  void Int(T& field, Kind kind) {
    if (kind == Kind::Null) return;
    if (kind == Kind::Int) {
      bool fits;
      if constexpr (std::is_unsigned_v<T>) fits = !negative_;
      else fits = int_ >= std::numeric_limits<T>::min() && int_ <= std::numeric_limits<T>::max();
      if (fits) field = static_cast<T>(int_);
      else typed = false;
    } else if (kind == Kind::Uint && std::is_same_v<T, std::uint64_t>) {
      field = static_cast<T>(uint_);
    } else {
      typed = false;
    }
  }

  void Member(Kind kind) {
    const std::string& k = key_;
    DanmakuEvent& e = event;
    if (k == "room") {
      if (kind == Kind::Object) in_room_ = true;
      else if (kind != Kind::Null) typed = false;
    } else if (k == "level") {
      Int(e.Level, kind);
    } else if (k == "pay_level") {
      Int(e.PayLevel, kind);
    } else if (k == "gender") {
      Int(e.Gender, kind);
    } else if (k == "fans_club_level") {
      Int(e.FansClubLevel, kind);
    } else if (k == "noble_level") {
      Int(e.NobleLevel, kind);
    } else if (k == "vip_level") {
      Int(e.VipLevel, kind);
    } else if (k == "following_count") {
      Int(e.Following, kind);
    } else if (k == "follower_count") {
      Int(e.Followers, kind);
    } else if (k == "count") {
      Int(e.Count, kind);
    } else if (k == "ts") {
      Int(e.TS, kind);
    } else {
      std::string* s = k == "type"             ? &e.Type
                       : k == "method"         ? &e.Method
                       : k == "user"           ? &e.User
                       : k == "user_id"        ? &e.UserID
                       : k == "avatar"         ? &e.Avatar
                       : k == "fans_club_name" ? &e.FansClubName
                       : k == "noble_name"     ? &e.NobleName
                       : k == "display_id"     ? &e.DisplayID
                       : k == "sec_uid"        ? &e.SecUID
                       : k == "signature"      ? &e.Signature
                       : k == "region"         ? &e.Region
                       : k == "verified"       ? &e.Verified
                       : k == "content"        ? &e.Content
                       : k == "gift_name"      ? &e.GiftName
                       : k == "message"        ? &e.Message
                                               : nullptr;
      Str(s, kind);
    }
  }

  int depth_ = 0;
  bool in_room_ = false;
  std::string key_, room_key_, parts_, text_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  bool negative_ = false;
};

// The four hex digits at `at` as a number; -1 when they are not four hex digits.
int Hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int h = -1;
    if (c >= '0' && c <= '9') h = c - '0';
    else if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The text with every lone UTF-16 surrogate escape replaced by \uFFFD. Backslashes outside
// strings stay what they are: an error to both parsers.
std::string WithoutLoneSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i++]);
      continue;
    }
    if (s[i + 1] != 'u') {
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    const int cp = Hex4(s, i + 2);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      if (const int low = Hex4(s, i + 8); low >= 0xDC00 && low < 0xE000) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (cp >= 0xD800 && cp < 0xE000) {
      out.append("\\uFFFD");
      i += 6;
      continue;
    }
    out.append(s.substr(i, 2));
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = RepairUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto got = Parse(text);

  boost::json::parse_options opt;
  opt.max_depth = 4096;  // deeper than the parser's own limit, which is allowed for below
  boost::json::basic_parser<Reference> ref(opt);
  const std::string plain = WithoutLoneSurrogates(text);
  boost::system::error_code ec;
  const std::size_t used = ref.write_some(false, plain.data(), plain.size(), ec);
  // Boost.JSON refuses numbers whose exponent does not fit an int, which JSON allows: the
  // reference has nothing to say about such a line.
  if (ec == boost::json::error::exponent_overflow) return 0;
  const bool json = !ec && used == plain.size();
  const Reference& want = ref.handler();

  if (got) {
    FUZZ_CHECK(json, "parser took a line that is not JSON");
    FUZZ_CHECK(want.typed, "parser took a line that holds no event");
    FUZZ_CHECK(EncodeEvent(*got) == EncodeEvent(want.event), "parser and reference read different events");
    const std::string line = EncodeEvent(*got);
    auto again = Parse(line);
    FUZZ_CHECK(again && EncodeEvent(*again) == line, "a written event does not read back");
  } else if (json && want.typed) {
    FUZZ_CHECK(want.max_depth > 500, "parser refused an event the reference reads");
  }
  return 0;
}
