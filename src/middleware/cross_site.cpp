// Refuses changing requests that a web page of another site made in the user's browser. A
// page may send a "simple" cross-site POST (text/plain, form bodies) without asking first,
// and without a token the API cannot tell it from the user's own call; the browser's Origin
// and Sec-Fetch-Site headers can, and a page cannot forge them.
#include "core/json.hpp"
#include "core/strings.hpp"
#include "middleware/middleware.hpp"
#include "middleware/request_id.hpp"

namespace skyvane::middleware {

HandlerFunc CrossSiteGuard(std::vector<std::string> trusted) {
  return [trusted = std::move(trusted)](net::RequestContext& c) {
    std::string_view method = c.Method();
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") {
      c.Next();
      return;
    }
    bool cross_site = false;
    if (std::string_view origin = c.Header("Origin"); !origin.empty()) {
      // Compared as sent: "null" (sandboxed frames, local files) is never trusted.
      cross_site = true;
      for (const auto& t : trusted) cross_site = cross_site && origin != t;
    } else {
      // Browsers that leave Origin out still say where the request came from.
      cross_site = EqualFoldASCII(TrimSpace(c.Header("Sec-Fetch-Site")), "cross-site");
    }
    if (!cross_site) {
      c.Next();
      return;
    }
    json::object body{{"code", 4030}, {"message", "拒绝跨站请求"}, {"request_id", RequestIDOf(c)}};
    c.Abort();
    c.JSON(403, body);
  };
}

}  // namespace skyvane::middleware
