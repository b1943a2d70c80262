#include "config/runtime_json.hpp"

#include <optional>

#include "config/fields.hpp"
#include "core/strings.hpp"

namespace skyvane::config {

namespace {

class JsonEncoder {
 public:
  explicit JsonEncoder(json::object& out) : out_(out) {}

  template <typename T>
  void operator()(std::string_view key, const T& field) {
    if constexpr (std::same_as<T, std::string>) {
      out_[key] = field;
    } else if constexpr (std::same_as<T, std::int64_t>) {
      out_[key] = field;
    } else if constexpr (std::same_as<T, JSONText>) {
      auto tree = field.Text.empty() ? Result<json::value>(json::array{}) : json::Decode(field.Text);
      out_[key] = tree ? std::move(*tree) : json::value(json::array{});
    } else {
      json::object sub;
      JsonEncoder enc(sub);
      fields::Visit(field, enc);
      out_[key] = std::move(sub);
    }
  }

 private:
  json::object& out_;
};

// The JSON type word used in decoder messages; numbers include their text.
std::string DescribeJSON(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number " + json::Encode(v);
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    case boost::json::kind::null: return "null";
  }
  return "value";
}

Error JSONMismatch(const json::value& v, const std::string& path, std::string_view type) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", DescribeJSON(v), path, type);
}

class JsonDecoder {
 public:
  JsonDecoder(const json::object& obj, const std::string& path) : obj_(obj), path_(path) {}

  template <typename T>
  void operator()(std::string_view key, T& field) {
    if (err) return;
    // The last member whose key matches wins, as with repeated keys.
    const json::value* found = nullptr;
    for (const auto& kv : obj_) {
      if (EqualFoldASCII(kv.key(), key)) found = &kv.value();
    }
    if (found == nullptr || found->is_null()) return;
    const json::value& v = *found;
    std::string path = fields::JoinKey(path_, key);
    if constexpr (std::same_as<T, std::string>) {
      if (!v.is_string()) {
        err = JSONMismatch(v, path, "string");
        return;
      }
      field = std::string(v.get_string());
    } else if constexpr (std::same_as<T, std::int64_t>) {
      if (v.is_int64()) {
        field = v.get_int64();
      } else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        field = static_cast<std::int64_t>(v.get_uint64());
      } else {
        err = JSONMismatch(v, path, "int");
      }
    } else if constexpr (std::same_as<T, JSONText>) {
      if (!v.is_array()) {
        err = JSONMismatch(v, path, "[]object");
        return;
      }
      field.Text = v.get_array().empty() ? std::string() : json::Encode(v);
    } else {
      if (!v.is_object()) {
        err = JSONMismatch(v, path, fields::TypeName(field));
        return;
      }
      JsonDecoder sub(v.get_object(), path);
      fields::Visit(field, sub);
      err = sub.err;
    }
  }

  std::optional<Error> err;

 private:
  const json::object& obj_;
  const std::string& path_;
};

}  // namespace

json::value ToJson(const RuntimeConfig& rc) {
  json::object out;
  JsonEncoder enc(out);
  fields::Visit(rc, enc);
  return out;
}

Result<RuntimeConfig> RuntimeFromJson(const json::value& v) {
  RuntimeConfig rc;
  if (v.is_null()) return rc;
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into value of type RuntimeConfig", DescribeJSON(v)));
  const std::string root;
  JsonDecoder dec(v.get_object(), root);
  fields::Visit(rc, dec);
  if (dec.err) return Fail(*dec.err);
  return rc;
}

}  // namespace skyvane::config
