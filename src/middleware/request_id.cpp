#include "core/ids.hpp"
#include "middleware/middleware.hpp"

namespace skyvane::middleware {

HandlerFunc RequestID() {
  return [](net::RequestContext& c) {
    std::string id(c.Header("X-Request-Id"));
    if (id.empty()) id = RandomHex(8).value_or(std::string(16, '0'));
    c.SetHeader("X-Request-Id", id);
    c.Set("request_id", std::move(id));
    c.Next();
  };
}

}  // namespace skyvane::middleware
