#include "handler/burn_request.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::handler {

namespace {

std::string_view kindName(const json::value& v) {
  if (v.is_string()) return "string";
  if (v.is_bool()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "number";
}

std::string mismatch(const json::value& v, std::string_view field, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", kindName(v), field, type);
}

// Whole numbers only, as for an integer field; 1.5 or 1e30 do not fit.
std::optional<std::int64_t> asInt64(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeBurnStart(const json::value& body, burnStartRequest& req) {
  if (body.is_null()) return std::nullopt;
  if (!body.is_object()) return fmt::format("json: cannot unmarshal {} into request body", kindName(body));
  for (const auto& kv : body.get_object()) {
    const json::value& v = kv.value();
    if (v.is_null()) continue;
    std::string key = ToLowerASCII(kv.key());
    if (key == "video" || key == "danmaku") {
      if (!v.is_string()) return mismatch(v, key, "string");
      (key == "video" ? req.video : req.danmaku) = std::string(v.get_string());
    } else if (key == "base_ts" || key == "font_size") {
      auto n = asInt64(v);
      if (!n) return mismatch(v, key, key == "base_ts" ? "int64" : "int");
      (key == "base_ts" ? req.base_ts : req.font_size) = *n;
    } else if (key == "offset_sec") {
      if (!v.is_number()) return mismatch(v, key, "float64");
      req.offset_sec = v.to_number<double>();
    } else if (key == "types") {
      if (!v.is_array()) return mismatch(v, key, "[]string");
      std::vector<std::string> types;
      for (const auto& t : v.get_array()) {
        if (t.is_null()) {
          types.emplace_back();
          continue;
        }
        if (!t.is_string()) return mismatch(t, key, "string");
        types.emplace_back(t.get_string());
      }
      req.types = std::move(types);
    }
  }
  return std::nullopt;
}

}  // namespace skyvane::handler
