// The HTTP server of the process: the routing engine behind the cross-origin wrapper.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "net/http_server.hpp"
#include "router/router.hpp"

namespace skyvane::router {

// Origins allowed to call the API from a browser: the interface's own origin on the
// configured port, plus any listed (comma-separated) in SKYVANE_TRUSTED_ORIGINS.
std::vector<std::string> TrustedOrigins(const std::string& port);

// Answers pre-flight requests itself and adds the cross-origin headers for trusted origins.
net::HttpServer::Handler CrossOrigin(std::vector<std::string> trusted, net::HttpServer::Handler next);

// Without a token the API is meant for this machine only: a request naming any other host
// (a web page that rebound its own domain to 127.0.0.1) is refused with 403.
net::HttpServer::Handler LoopbackHostOnly(const std::vector<std::string>& trusted, net::HttpServer::Handler next);

struct Server {
  std::unique_ptr<App> app;
  std::unique_ptr<net::HttpServer> http;
};

// Listens on 127.0.0.1 when no api_token is set (an open API must not face the network),
// on every interface otherwise.
Result<Server> NewServer(const config::Config& cfg, const StorageInfo& storage = {});

}  // namespace skyvane::router
