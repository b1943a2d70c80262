#include "config/yaml_codec.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <unordered_map>

#include <yaml-cpp/yaml.h>

#include "config/fields.hpp"
#include "config/file_io.hpp"
#include "core/gofmt.hpp"
#include "core/json.hpp"
#include "core/strings.hpp"

namespace skyvane::config {

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Integer scalars as YAML writes them: optional sign, then decimal digits or a 0x / 0o / 0b
// prefixed number. Anything else (floats, quoted text) is not an integer.
std::optional<std::int64_t> ParseYAMLInt(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.size() > 2 && body[0] == '0') {
    switch (body[1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      default: break;
    }
  }
  if (base == 10) return ParseInt64(s);
  body.remove_prefix(2);
  std::uint64_t v = 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX) + 1;
  for (char ch : body) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    if (v > (kLimit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (v == kLimit) {
    if (!neg) return std::nullopt;
    return INT64_MIN;
  }
  auto r = static_cast<std::int64_t>(v);
  return neg ? -r : r;
}

bool LooksFloat(const std::string& s) {
  if (s.empty()) return false;
  if (s == ".inf" || s == "-.inf" || s == "+.inf" || s == ".nan" || s == ".Inf" || s == ".NaN") return true;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && s.find_first_of("0123456789") != std::string::npos;
}

// The resolved tag of a node, in YAML's short form, for error messages.
std::string Describe(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  const std::string& tag = n.Tag();
  if (tag == "!") return "!!str";
  if (HasPrefix(tag, kCoreTagPrefix)) return "!!" + tag.substr(kCoreTagPrefix.size());
  if (tag != "?") return tag;
  const std::string& s = n.Scalar();
  if (ParseYAMLInt(s)) return "!!int";
  if (s == "true" || s == "false" || s == "True" || s == "False" || s == "TRUE" || s == "FALSE") return "!!bool";
  if (LooksFloat(s)) return "!!float";
  return "!!str";
}

Error Mismatch(const YAML::Node& n, std::string_view target, const std::string& path) {
  std::string where = path.empty() ? "" : fmt::format("field {}: ", path);
  if (n.IsScalar()) {
    return Errorf("line {}: {}cannot unmarshal {} `{}` into {}", n.Mark().line + 1, where, Describe(n), n.Scalar(),
                  target);
  }
  return Errorf("line {}: {}cannot unmarshal {} into {}", n.Mark().line + 1, where, Describe(n), target);
}

std::optional<Error> CheckDuplicateKeys(const YAML::Node& map) {
  std::unordered_map<std::string, int> seen;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) continue;
    int line = kv.first.Mark().line + 1;
    auto [it, inserted] = seen.emplace(kv.first.Scalar(), line);
    if (!inserted) {
      return Errorf("line {}: mapping key {} already defined at line {}", line, Quote(kv.first.Scalar()), it->second);
    }
  }
  return std::nullopt;
}

std::optional<YAML::Node> Find(const YAML::Node& map, std::string_view key) {
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
  }
  return std::nullopt;
}

template <typename R>
std::optional<Error> DecodeRecord(const YAML::Node& n, R& rec, const std::string& path);

// A YAML tree as JSON: plain scalars that read as integers, booleans or null keep that
// type, quoted ones stay text; mapping keys must be scalars.
std::optional<Error> ToJSONTree(const YAML::Node& n, json::value& out, const std::string& path) {
  if (n.IsNull() || !n.IsDefined()) {
    out = nullptr;
  } else if (n.IsSequence()) {
    json::array a;
    for (const auto& item : n) {
      json::value v;
      if (auto e = ToJSONTree(item, v, path)) return e;
      a.push_back(std::move(v));
    }
    out = std::move(a);
  } else if (n.IsMap()) {
    if (auto dup = CheckDuplicateKeys(n)) return dup;
    json::object o;
    for (const auto& kv : n) {
      if (!kv.first.IsScalar()) return Mismatch(kv.first, "string", path);
      json::value v;
      if (auto e = ToJSONTree(kv.second, v, path)) return e;
      o[kv.first.Scalar()] = std::move(v);
    }
    out = std::move(o);
  } else {
    const std::string& s = n.Scalar();
    if (n.Tag() == "?") {
      if (auto i = ParseYAMLInt(s)) {
        out = *i;
        return std::nullopt;
      }
      if (s == "true" || s == "True" || s == "TRUE") {
        out = true;
        return std::nullopt;
      }
      if (s == "false" || s == "False" || s == "FALSE") {
        out = false;
        return std::nullopt;
      }
    }
    out = s;
  }
  return std::nullopt;
}

void EmitJSONTree(YAML::Emitter& out, const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      out << YAML::BeginSeq;
      for (const auto& item : v.get_array()) EmitJSONTree(out, item);
      out << YAML::EndSeq;
      break;
    case boost::json::kind::object:
      out << YAML::BeginMap;
      for (const auto& kv : v.get_object()) {
        out << YAML::Key << std::string(kv.key()) << YAML::Value;
        EmitJSONTree(out, kv.value());
      }
      out << YAML::EndMap;
      break;
    case boost::json::kind::string: out << YAML::DoubleQuoted << std::string(v.get_string()); break;
    case boost::json::kind::bool_: out << (v.get_bool() ? "true" : "false"); break;
    case boost::json::kind::int64: out << static_cast<long long>(v.get_int64()); break;
    case boost::json::kind::uint64: out << static_cast<unsigned long long>(v.get_uint64()); break;
    case boost::json::kind::double_: out << v.get_double(); break;
    case boost::json::kind::null: out << YAML::Null; break;
  }
}

// Lays one mapping's values over the record it is visiting; stops at the first error.
class Decoder {
 public:
  Decoder(const YAML::Node& map, const std::string& path) : map_(map), path_(path) {}

  template <typename T>
  void operator()(std::string_view key, T& field) {
    if (err) return;
    auto found = Find(map_, key);
    if (!found || found->IsNull()) return;
    const YAML::Node& v = *found;
    std::string path = fields::JoinKey(path_, key);
    if constexpr (std::same_as<T, std::string>) {
      if (!v.IsScalar()) {
        err = Mismatch(v, "string", path);
        return;
      }
      field = v.Scalar();
    } else if constexpr (std::same_as<T, std::int64_t>) {
      const std::string& tag = v.Tag();
      std::optional<std::int64_t> parsed;
      if (v.IsScalar() && (tag == "?" || tag == std::string(kCoreTagPrefix) + "int")) parsed = ParseYAMLInt(v.Scalar());
      if (!parsed) {
        err = Mismatch(v, "int", path);
        return;
      }
      field = *parsed;
    } else if constexpr (std::same_as<T, JSONText>) {
      if (!v.IsSequence()) {
        err = Mismatch(v, fields::TypeName(field), path);
        return;
      }
      json::value tree;
      if (auto e = ToJSONTree(v, tree, path)) {
        err = e;
        return;
      }
      // An empty list is "not given", the zero value, so that files round-trip.
      field.Text = tree.as_array().empty() ? std::string() : json::Encode(tree);
    } else {
      err = DecodeRecord(v, field, path);
    }
  }

  std::optional<Error> err;

 private:
  const YAML::Node& map_;
  const std::string& path_;
};

template <typename R>
std::optional<Error> DecodeRecord(const YAML::Node& n, R& rec, const std::string& path) {
  if (n.IsNull()) return std::nullopt;
  if (!n.IsMap()) return Mismatch(n, fields::TypeName(rec), path);
  if (auto dup = CheckDuplicateKeys(n)) return dup;
  Decoder d(n, path);
  fields::Visit(rec, d);
  return d.err;
}

Error FromException(const YAML::Exception& e) {
  if (e.mark.is_null()) return Errorf("yaml: {}", e.msg);
  return Errorf("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
}

// YAML is Unicode text, but yaml-cpp passes bytes that are not UTF-8 through into the
// values, where they cannot stay: the overlay writer (and the settings screen's JSON)
// would put U+FFFD in their place and quietly change the setting. The writer does the same
// to noncharacters (U+FDD0..U+FDEF, U+FFFE and U+FFFF of every plane). Such text is
// refused up front, with the messages of libyaml's reader. Text that starts with a UTF-16
// byte order mark is yaml-cpp's to decode.
std::optional<Error> CheckUTF8(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return std::nullopt;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = at(i);
    const std::size_t width = lead < 0x80 ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
    if (width == 0) return Error::New("yaml: invalid leading UTF-8 octet");
    if (i + width > text.size()) return Error::New("yaml: incomplete UTF-8 octet sequence");
    char32_t cp = width == 1 ? lead : lead & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) return Error::New("yaml: invalid trailing UTF-8 octet");
      cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    if ((width == 2 && cp < 0x80) || (width == 3 && cp < 0x800) || (width == 4 && cp < 0x10000)) {
      return Error::New("yaml: invalid length of a UTF-8 sequence");
    }
    const bool noncharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || noncharacter) {
      return Error::New("yaml: invalid Unicode character");
    }
    i += width;
  }
  return std::nullopt;
}

template <typename R>
Result<void> DecodeOver(std::string_view text, R& target) {
  if (auto bad = CheckUTF8(text)) return Fail(*bad);
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    if (!doc.IsDefined() || doc.IsNull()) return {};
    R work = target;
    if (auto e = DecodeRecord(doc, work, std::string())) return Fail(*e);
    target = std::move(work);
    return {};
  } catch (const YAML::Exception& e) {
    return Fail(FromException(e));
  } catch (const std::exception& e) {
    return Fail(Errorf("yaml: {}", e.what()));
  }
}

class Encoder {
 public:
  explicit Encoder(YAML::Emitter& out) : out_(out) {}

  template <typename T>
  void operator()(std::string_view key, const T& field) {
    out_ << YAML::Key << std::string(key) << YAML::Value;
    if constexpr (std::same_as<T, std::string>) {
      out_ << YAML::DoubleQuoted << field;
    } else if constexpr (std::same_as<T, std::int64_t>) {
      out_ << static_cast<long long>(field);
    } else if constexpr (std::same_as<T, JSONText>) {
      auto tree = field.Text.empty() ? Result<json::value>(json::array{}) : json::Decode(field.Text);
      EmitJSONTree(out_, tree ? *tree : json::value(json::array{}));
    } else {
      out_ << YAML::BeginMap;
      fields::Visit(field, *this);
      out_ << YAML::EndMap;
    }
  }

 private:
  YAML::Emitter& out_;
};

}  // namespace

Result<void> DecodeYAML(std::string_view text, Config& c) { return DecodeOver(text, c); }

Result<void> DecodeYAML(std::string_view text, RuntimeConfig& rc) { return DecodeOver(text, rc); }

Result<std::string> EncodeYAML(const RuntimeConfig& rc) {
  try {
    YAML::Emitter out;
    out << YAML::BeginMap;
    Encoder enc(out);
    fields::Visit(rc, enc);
    out << YAML::EndMap;
    if (!out.good()) return Fail(Error::New(out.GetLastError()));
    std::string text = out.c_str();
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return Fail(Errorf("yaml: {}", e.what()));
  }
}

Result<void> loadYAML(const std::string& path, Config& c) {
  auto data = ReadFile(path);
  if (!data) return Fail(data.error());
  if (auto r = DecodeYAML(*data, c); !r) return Fail(Error::WrapPrefix("yaml 解析失败: ", r.error()));
  return {};
}

}  // namespace skyvane::config
