// The id the request-id filter gives each request. The accessor sits beside the filter that
// stores it so the other filters and the handlers read it the same way.
#pragma once

#include <string>

#include "net/request_context.hpp"

namespace skyvane::middleware {

// The request id stored by the request-id filter, or empty.
std::string RequestIDOf(const net::RequestContext& c);

}  // namespace skyvane::middleware
