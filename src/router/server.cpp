#include "router/server.hpp"

#include <cstdlib>

#include "core/strings.hpp"

namespace skyvane::router {

std::vector<std::string> TrustedOrigins(const std::string& port) {
  std::vector<std::string> out{"http://127.0.0.1:" + port, "http://localhost:" + port};
  if (const char* extra = std::getenv("SKYVANE_TRUSTED_ORIGINS")) {
    std::string_view rest = extra;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view item = TrimSpace(rest.substr(0, comma));
      if (!item.empty()) out.emplace_back(item);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return out;
}

net::HttpServer::Handler CrossOrigin(std::vector<std::string> trusted, net::HttpServer::Handler next) {
  return [trusted = std::move(trusted), next = std::move(next)](net::RequestContext& c) {
    std::string_view origin = c.Header("Origin");
    if (!origin.empty()) {
      for (const auto& t : trusted) {
        if (origin != t) continue;
        c.SetHeader("Access-Control-Allow-Origin", std::string(origin));
        c.SetHeader("Access-Control-Allow-Credentials", "true");
        c.SetHeader("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Live-Cookie, X-Request-Id");
        c.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        c.SetHeader("Access-Control-Expose-Headers", "X-Request-Id");
        break;
      }
    }
    if (c.Method() == "OPTIONS") {
      c.Writer().WriteHeader(204);
      return;
    }
    next(c);
  };
}

Result<Server> NewServer(const config::Config& cfg, const StorageInfo& storage) {
  auto app = New(cfg, storage);
  if (!app) return Fail(app.error());
  std::string host = cfg.APIToken.empty() ? "127.0.0.1" : "";
  net::Engine* engine = &(*app)->engine;
  auto handler = CrossOrigin(TrustedOrigins(cfg.Port), [engine](net::RequestContext& c) { engine->Serve(c); });
  Server s;
  s.app = std::move(*app);
  s.http = std::make_unique<net::HttpServer>(host + ":" + cfg.Port, std::move(handler));
  return s;
}

}  // namespace skyvane::router
