// Reading platform answers by path, with one error wording for every platform client. A
// JsonView is a position in a parsed document plus the path that led there; looking up a
// missing path never fails by itself, only asking a missing or mistyped value for a required
// field does, and the error names the answer and the full path ("bilibili room_init: 缺少字段 data.room_id").
// The *Or readers are the null-safe converters for fields that may degrade to empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"

namespace skyvane {

class JsonView {
 public:
  JsonView() = default;
  JsonView(const boost::json::value* v, std::shared_ptr<const std::string> what, std::string path)
      : v_(v), what_(std::move(what)), path_(std::move(path)) {}

  // Dotted keys with optional [n] indexes: "data.playurl_info.playurl.stream[0]".
  JsonView Get(std::string_view path) const;
  // One key taken literally (for keys that contain dots).
  JsonView Key(std::string_view key) const;

  bool Exists() const { return v_ != nullptr && !v_->is_null(); }
  const boost::json::value* Raw() const { return v_; }
  const std::string& Path() const { return path_; }

  // Required values. Text accepts numbers (platforms mix "123" and 123); integers accept
  // numeric text; booleans accept 0/1 and "true"/"false".
  Result<std::string> Str() const;
  Result<std::int64_t> Int() const;
  Result<bool> Bool() const;
  // Required object or array: fails when absent or of another type.
  Result<JsonView> Object() const;
  Result<JsonView> Array() const;

  // Optional values: the default when absent or unusable.
  std::string StrOr(std::string def = {}) const;
  std::int64_t IntOr(std::int64_t def) const;
  bool BoolOr(bool def) const;

  // Elements of an array (empty for anything else), each with its indexed path.
  std::vector<JsonView> Items() const;
  // Members of an object in document order (empty for anything else).
  std::vector<std::pair<std::string, JsonView>> Members() const;

  // "<what>: <message>" for errors about this answer that are not about one field.
  Error Failure(std::string_view message) const;

 private:
  Error Missing() const;
  Error Mistyped(std::string_view wanted) const;

  const boost::json::value* v_ = nullptr;
  std::shared_ptr<const std::string> what_;
  std::string path_;
};

// An owned, parsed answer. `what` names it in errors ("douyu betard").
class JsonDoc {
 public:
  static Result<JsonDoc> Parse(std::string_view text, std::string what);
  JsonView Root() const { return JsonView(value_.get(), what_, ""); }
  JsonView Get(std::string_view path) const { return Root().Get(path); }

 private:
  std::shared_ptr<const boost::json::value> value_;
  std::shared_ptr<const std::string> what_;
};

}  // namespace skyvane
