// Request filters around every handler, outermost first: recovery, request id, access log,
// API call log, and (on the protected groups) the access token.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/api_call_log.hpp"
#include "net/request_context.hpp"

namespace skyvane::middleware {

using net::HandlerFunc;

// Where the API call log filter hands each entry; the router wires the log service in, so
// the filters need nothing from the layers above them.
using APICallSink = std::function<void(const model::APICallLog&)>;

// Catches a throwing handler: logs it to standard error and answers 500 with an empty body.
HandlerFunc Recovery();
// Gives the request an id (the client's X-Request-Id if sent) under "request_id"; read it
// back with RequestIDOf (middleware/request_id.hpp).
HandlerFunc RequestID();
// One line per request on standard output.
HandlerFunc AccessLog();
// Stores failed and changing requests in the API call log; an empty sink records nothing.
HandlerFunc APICallLogger(APICallSink sink);
// Guards a group with the configured token (used as configured; empty means open).
HandlerFunc TokenAuth(std::string token);
// Refuses (403/4030 "拒绝跨站请求") a request other than GET, HEAD and OPTIONS whose Origin
// is present and not one of `trusted`, or that has no Origin and says Sec-Fetch-Site:
// cross-site. Requests with neither (curl, scripts) pass.
HandlerFunc CrossSiteGuard(std::vector<std::string> trusted);

// The request URI with the values of `token` and `cookie` query parameters replaced by "***".
std::string maskSensitiveURI(std::string_view uri);

}  // namespace skyvane::middleware
