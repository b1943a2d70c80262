#include "middleware/request_id.hpp"

#include "core/ids.hpp"
#include "middleware/middleware.hpp"

namespace skyvane::middleware {

namespace {

// The context key the id is kept under.
constexpr char kRequestIDKey[] = "request_id";

}  // namespace

HandlerFunc RequestID() {
  return [](net::RequestContext& c) {
    std::string id(c.Header("X-Request-Id"));
    if (id.empty()) id = RandomHex(8).value_or(std::string(16, '0'));
    c.SetHeader("X-Request-Id", id);
    c.Set(kRequestIDKey, std::move(id));
    c.Next();
  };
}

std::string RequestIDOf(const net::RequestContext& c) { return c.GetString(kRequestIDKey); }

}  // namespace skyvane::middleware
