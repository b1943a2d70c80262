#include <execinfo.h>

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "core/log.hpp"
#include "middleware/middleware.hpp"

namespace skyvane::middleware {

namespace {

void Report(std::string_view what) {
  log::Printf("[Recovery] panic recovered: {}", what);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fileno(stderr));
}

void Answer500(net::RequestContext& c) {
  c.Abort();
  if (c.Writer().Committed()) {
    c.Writer().Abandon();  // part of a body went out already: break the connection instead
    return;
  }
  c.Writer().DiscardBody();
  c.Writer().WriteHeader(500);
}

}  // namespace

HandlerFunc Recovery() {
  return [](net::RequestContext& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      Report(e.what());
      Answer500(c);
    } catch (...) {
      Report("unknown exception");
      Answer500(c);
    }
  };
}

}  // namespace skyvane::middleware
