#include "core/json_path.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace skyvane {

namespace {

std::string Join(const std::string& base, std::string_view key) {
  if (base.empty()) return std::string(key);
  return base + "." + std::string(key);
}

const boost::json::value* Member(const boost::json::value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->as_object().if_contains(key);
}

const boost::json::value* Element(const boost::json::value* v, std::size_t i) {
  if (v == nullptr || !v->is_array() || i >= v->as_array().size()) return nullptr;
  return &v->as_array()[i];
}

std::optional<std::int64_t> AsInt(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64:
      if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(v.get_uint64());
    case boost::json::kind::double_: {
      double d = v.get_double();
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case boost::json::kind::string: return ParseInt64(TrimSpace(v.get_string()));
    default: return std::nullopt;
  }
}

std::optional<std::string> AsStr(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return std::string(v.get_string());
    case boost::json::kind::int64: return fmt::format("{}", v.get_int64());
    case boost::json::kind::uint64: return fmt::format("{}", v.get_uint64());
    case boost::json::kind::double_: return fmt::format("{}", v.get_double());
    default: return std::nullopt;
  }
}

std::optional<bool> AsBool(const boost::json::value& v) {
  if (v.is_bool()) return v.get_bool();
  if (v.is_string()) {
    auto s = TrimSpace(v.get_string());
    if (s == "true") return true;
    if (s == "false") return false;
  }
  if (auto n = AsInt(v); n && (*n == 0 || *n == 1)) return *n == 1;
  return std::nullopt;
}

}  // namespace

JsonView JsonView::Key(std::string_view key) const { return JsonView(Member(v_, key), what_, Join(path_, key)); }

JsonView JsonView::Get(std::string_view path) const {
  JsonView cur = *this;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
      continue;
    }
    if (path[i] == '[') {
      std::size_t close = path.find(']', i);
      if (close == std::string_view::npos) close = path.size();
      auto idx = ParseInt64(path.substr(i + 1, close - i - 1));
      const boost::json::value* next =
          idx && *idx >= 0 ? Element(cur.v_, static_cast<std::size_t>(*idx)) : nullptr;
      cur = JsonView(next, what_, cur.path_ + std::string(path.substr(i, close + 1 - i)));
      i = close + 1;
      continue;
    }
    std::size_t end = path.find_first_of(".[", i);
    if (end == std::string_view::npos) end = path.size();
    cur = cur.Key(path.substr(i, end - i));
    i = end;
  }
  return cur;
}

Error JsonView::Failure(std::string_view message) const {
  return Error::New(fmt::format("{}: {}", what_ ? *what_ : std::string("响应"), message));
}

Error JsonView::Missing() const { return Failure(fmt::format("缺少字段 {}", path_.empty() ? "(根)" : path_)); }

Error JsonView::Mistyped(std::string_view wanted) const {
  return Failure(fmt::format("字段 {} 不是{}", path_.empty() ? "(根)" : path_, wanted));
}

Result<std::string> JsonView::Str() const {
  if (!Exists()) return Fail(Missing());
  if (auto s = AsStr(*v_)) return *s;
  return Fail(Mistyped("文本"));
}

Result<std::int64_t> JsonView::Int() const {
  if (!Exists()) return Fail(Missing());
  if (auto n = AsInt(*v_)) return *n;
  return Fail(Mistyped("整数"));
}

Result<bool> JsonView::Bool() const {
  if (!Exists()) return Fail(Missing());
  if (auto b = AsBool(*v_)) return *b;
  return Fail(Mistyped("布尔值"));
}

Result<JsonView> JsonView::Object() const {
  if (!Exists()) return Fail(Missing());
  if (!v_->is_object()) return Fail(Mistyped("对象"));
  return *this;
}

Result<JsonView> JsonView::Array() const {
  if (!Exists()) return Fail(Missing());
  if (!v_->is_array()) return Fail(Mistyped("数组"));
  return *this;
}

std::string JsonView::StrOr(std::string def) const {
  if (!Exists()) return def;
  return AsStr(*v_).value_or(std::move(def));
}

std::int64_t JsonView::IntOr(std::int64_t def) const {
  if (!Exists()) return def;
  return AsInt(*v_).value_or(def);
}

bool JsonView::BoolOr(bool def) const {
  if (!Exists()) return def;
  return AsBool(*v_).value_or(def);
}

std::vector<JsonView> JsonView::Items() const {
  std::vector<JsonView> out;
  if (v_ == nullptr || !v_->is_array()) return out;
  const auto& arr = v_->as_array();
  out.reserve(arr.size());
  for (std::size_t i = 0; i < arr.size(); ++i) out.emplace_back(&arr[i], what_, fmt::format("{}[{}]", path_, i));
  return out;
}

std::vector<std::pair<std::string, JsonView>> JsonView::Members() const {
  std::vector<std::pair<std::string, JsonView>> out;
  if (v_ == nullptr || !v_->is_object()) return out;
  for (const auto& kv : v_->as_object()) {
    std::string key(kv.key());
    out.emplace_back(key, JsonView(&kv.value(), what_, Join(path_, key)));
  }
  return out;
}

Result<JsonDoc> JsonDoc::Parse(std::string_view text, std::string what) {
  auto v = json::Decode(text);
  if (!v) return Fail(Error::Wrap(fmt::format("{}: 响应不是有效的 JSON: {}", what, v.error().Text()), v.error()));
  JsonDoc d;
  d.value_ = std::make_shared<const boost::json::value>(std::move(*v));
  d.what_ = std::make_shared<const std::string>(std::move(what));
  return d;
}

}  // namespace skyvane
