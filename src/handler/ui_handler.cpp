#include "handler/ui_handler.hpp"

#include <string>

#include "core/strings.hpp"
#include "net/accept_encoding.hpp"
#include "ui/assets.hpp"

namespace skyvane::handler {

namespace {

std::string_view ContentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".json", "application/json"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

net::HandlerFunc Serve(const ui::Asset& a) {
  // Vite names bundle files after their content: they never change under the same name.
  std::string cache = HasPrefix(a.path, "assets/") ? "public, max-age=31536000, immutable" : "no-cache";
  std::string_view type = ContentType(a.path);
  return [a, type, cache](net::RequestContext& c) {
    c.SetHeader("Cache-Control", cache);
    if (a.gzip.empty() && a.brotli.empty()) {
      c.Data(200, type, a.body);
      return;
    }
    // Caches must keep one copy per coding.
    c.SetHeader("Vary", "Accept-Encoding");
    std::string_view coding = net::PickContentEncoding(c.Header("Accept-Encoding"), !a.brotli.empty(), !a.gzip.empty());
    if (coding.empty()) {
      c.Data(200, type, a.body);
      return;
    }
    c.SetHeader("Content-Encoding", std::string(coding));
    c.Data(200, type, coding == "br" ? a.brotli : a.gzip);
  };
}

}  // namespace

void RegisterUI(net::RouterGroup& r) {
  for (const auto& a : ui::Assets()) {
    r.GET("/ui/" + std::string(a.path), Serve(a));
    if (a.path == "index.html") r.GET("/ui/", Serve(a));
  }
}

}  // namespace skyvane::handler
