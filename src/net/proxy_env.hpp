// Proxy selection from the process environment, with the rules Go's HTTP clients use:
// HTTPS_PROXY/https_proxy for https URLs, HTTP_PROXY/http_proxy for http URLs (upper case
// first), NO_PROXY/no_proxy exclusions, and never a proxy for loopback targets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skyvane::net {

// The three settings as read once from the environment.
struct ProxyEnv {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy

  // `lookup` answers a variable's value, or nullopt when it is unset.
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
  static ProxyEnv FromLookup(const Lookup& lookup);
  static ProxyEnv FromProcess();
};

// The proxy URL a request to `url` goes through, or nullopt for a direct connection.
// A proxy value without a scheme ("host:3128") is taken as "http://host:3128".
// NO_PROXY is a comma list of: "*" (everything), IP addresses and CIDR ranges, host names
// (matching the host and its subdomains), ".domain" or "*.domain" (subdomains only), each
// optionally with ":port". "localhost" and loopback addresses are always direct.
std::optional<std::string> ProxyForURL(std::string_view url, const ProxyEnv& env);

}  // namespace skyvane::net
