#include "router/server.hpp"

#include <cstdlib>

#include "core/strings.hpp"
#include "net/http_types.hpp"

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
        c.SetHeader("Vary", "Origin");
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

namespace {

// The host part of a Host header or an origin's authority: "[::1]:8099" → "[::1]".
std::string_view HostName(std::string_view authority) {
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

net::HttpServer::Handler LoopbackHostOnly(const std::vector<std::string>& trusted, net::HttpServer::Handler next) {
  std::vector<std::string> hosts{"127.0.0.1", "localhost", "[::1]"};
  for (const auto& origin : trusted) {
    auto scheme_end = origin.find("://");
    if (scheme_end != std::string::npos) hosts.emplace_back(HostName(std::string_view(origin).substr(scheme_end + 3)));
  }
  return [hosts = std::move(hosts), next = std::move(next)](net::RequestContext& c) {
    std::string_view host = HostName(c.Header("Host"));
    bool ok = host.empty();
    for (const auto& h : hosts) ok = ok || EqualFoldASCII(host, h);
    if (!ok) {
      c.String(403, "403 Forbidden: unexpected Host header");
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
  auto trusted = TrustedOrigins(cfg.Port);
  auto handler = CrossOrigin(trusted, [engine](net::RequestContext& c) { engine->Serve(c); });
  if (cfg.APIToken.empty()) handler = LoopbackHostOnly(trusted, std::move(handler));
  Server s;
  s.app = std::move(*app);
  s.http = std::make_unique<net::HttpServer>(host + ":" + cfg.Port, std::move(handler));
  return s;
}

}  // namespace skyvane::router
