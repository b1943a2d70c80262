#include <chrono>

#include "middleware/middleware.hpp"
#include "middleware/request_id.hpp"
#include "model/api_call_log.hpp"

namespace skyvane::middleware {

HandlerFunc APICallLogger(APICallSink sink) {
  return [sink = std::move(sink)](net::RequestContext& c) {
    if (c.Path() == "/" || c.Path() == "/health") {
      c.Next();
      return;
    }
    auto wall_start = std::chrono::system_clock::now();
    auto start = std::chrono::steady_clock::now();
    c.Next();
    int status = c.Writer().Status();
    if ((c.Method() == "GET" || c.Method() == "HEAD") && status < 400) return;
    model::APICallLog rec;
    rec.RequestID = RequestIDOf(c);
    rec.Method = std::string(c.Method());
    rec.Path = c.FullPath().empty() ? std::string(c.Path()) : c.FullPath();
    rec.URI = maskSensitiveURI(c.RequestURI());
    rec.ClientIP = c.ClientIP();
    rec.UserAgent = std::string(c.Header("User-Agent"));
    rec.Status = status;
    rec.RequestSize = c.Req().content_length ? static_cast<std::int64_t>(*c.Req().content_length) : 0;
    rec.ResponseSize = c.Writer().Size();
    rec.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    rec.StartTime = wall_start;
    // In the request's own thread, before a buffered answer leaves (only flushed, streamed
    // answers are out already): a client that reads the log next finds this row, and the
    // write's cost is part of this request's latency.
    if (sink) sink(rec);
  };
}

}  // namespace skyvane::middleware
