#include <chrono>
#include <cstdio>

#include "core/gofmt.hpp"
#include "middleware/middleware.hpp"
#include "middleware/request_id.hpp"

namespace skyvane::middleware {

HandlerFunc AccessLog() {
  return [](net::RequestContext& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string line = "[" + RequestIDOf(c) + "] " + c.ClientIP() + " " + std::string(c.Method()) + " " +
                       maskSensitiveURI(c.RequestURI()) + " -> " +
                       std::string(net::StatusText(c.Writer().Status())) + " (" +
                       FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) + ")\n";
    // One write per line keeps lines whole when requests finish together.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
}

}  // namespace skyvane::middleware
