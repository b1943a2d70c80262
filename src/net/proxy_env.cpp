#include "net/proxy_env.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/url/parse.hpp>

#include "core/strings.hpp"

namespace skyvane::net {

namespace {

// An address in 16-byte form; IPv4 is stored IPv4-mapped so that v4 and mapped v6 compare equal.
struct IP {
  std::array<unsigned char, 16> b{};
  bool Is4() const {
    for (int i = 0; i < 10; ++i)
      if (b[i] != 0) return false;
    return b[10] == 0xff && b[11] == 0xff;
  }
  bool IsLoopback() const {
    if (Is4()) return b[12] == 127;
    static const std::array<unsigned char, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return b == kLoop;
  }
};

std::optional<IP> ParseIP(std::string_view s) {
  std::string z(s);
  IP ip;
  in_addr a4{};
  if (inet_pton(AF_INET, z.c_str(), &a4) == 1) {
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(&ip.b[12], &a4, 4);
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, z.c_str(), &a6) == 1) {
    std::memcpy(ip.b.data(), &a6, 16);
    return ip;
  }
  return std::nullopt;
}

bool PrefixEqual(const unsigned char* a, const unsigned char* b, int bits) {
  int full = bits / 8;
  if (std::memcmp(a, b, full) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

struct Cidr {
  IP net;
  int bits = 0;
  bool v4 = false;
  // As Go's IPNet.Contains: an IPv4 range holds only IPv4 (or mapped) addresses, an IPv6
  // range only non-IPv4 ones.
  bool Contains(const IP& ip) const {
    if (v4) return ip.Is4() && PrefixEqual(&ip.b[12], &net.b[12], bits);
    return !ip.Is4() && PrefixEqual(ip.b.data(), net.b.data(), bits);
  }
};

std::optional<Cidr> ParseCIDR(std::string_view s) {
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(s.substr(0, slash));
  auto bits = ParseInt64(s.substr(slash + 1));
  if (!ip || !bits || s.substr(slash + 1).find_first_of("+-") != std::string_view::npos) return std::nullopt;
  Cidr c{*ip, static_cast<int>(*bits), s.substr(0, slash).find(':') == std::string_view::npos};
  if (*bits < 0 || *bits > (c.v4 ? 32 : 128)) return std::nullopt;
  return c;
}

// Go's net.SplitHostPort: "host:port" or "[v6]:port"; the port may be empty.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    auto end = s.find(']');
    if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != ':') return std::nullopt;
    return std::pair{std::string(s.substr(1, end - 1)), std::string(s.substr(end + 2))};
  }
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (s.substr(0, colon).find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6
  return std::pair{std::string(s.substr(0, colon)), std::string(s.substr(colon + 1))};
}

// True when NO_PROXY exempts host:port (host lower-cased, brackets removed).
bool Exempt(const std::string& no_proxy, const std::string& host, const std::string& port) {
  auto ip = ParseIP(host);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string p = ToLowerASCII(TrimSpace(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (p.empty()) continue;
    if (p == "*") return true;
    if (auto c = ParseCIDR(p)) {
      if (ip && c->Contains(*ip)) return true;
      continue;
    }
    std::string phost = p, pport;
    if (auto hp = SplitHostPort(p)) {
      if (hp->first.empty()) continue;  // ":80" names no host
      phost = hp->first;
      pport = hp->second;
    }
    if (auto pip = ParseIP(phost)) {
      if (ip && ip->b == pip->b && (pport.empty() || pport == port)) return true;
      continue;
    }
    if (phost.starts_with("*.")) phost.erase(0, 1);
    // "example.com" matches itself and subdomains; ".example.com" only subdomains.
    bool match_host = phost.front() != '.';
    if (match_host) phost.insert(0, ".");
    if (host.ends_with(phost) || (match_host && host == phost.substr(1))) {
      if (pport.empty() || pport == port) return true;
    }
  }
  return false;
}

std::string NormalizeProxy(const std::string& v) {
  auto u = boost::urls::parse_uri(v);
  if (u && !u->scheme().empty() && !u->encoded_host().empty()) return v;
  if (boost::urls::parse_uri("http://" + v)) return "http://" + v;
  return v;  // bogus either way: the transfer reports it
}

}  // namespace

ProxyEnv ProxyEnv::FromLookup(const Lookup& lookup) {
  auto any = [&](std::string_view upper, std::string_view lower) {
    for (auto name : {upper, lower}) {
      if (auto v = lookup(name); v && !v->empty()) return *v;
    }
    return std::string();
  };
  return ProxyEnv{any("HTTP_PROXY", "http_proxy"), any("HTTPS_PROXY", "https_proxy"), any("NO_PROXY", "no_proxy")};
}

ProxyEnv ProxyEnv::FromProcess() {
  return FromLookup([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

std::optional<std::string> ProxyForURL(std::string_view url, const ProxyEnv& env) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::nullopt;
  std::string scheme = ToLowerASCII(u->scheme());
  const std::string* proxy = nullptr;
  std::string port = u->port();
  if (scheme == "https") {
    proxy = &env.https_proxy;
    if (port.empty()) port = "443";
  } else if (scheme == "http") {
    proxy = &env.http_proxy;
    if (port.empty()) port = "80";
  }
  if (proxy == nullptr || proxy->empty()) return std::nullopt;

  std::string host = ToLowerASCII(u->host_address());
  if (host == "localhost") return std::nullopt;
  if (auto ip = ParseIP(host); ip && ip->IsLoopback()) return std::nullopt;
  if (Exempt(env.no_proxy, host, port)) return std::nullopt;
  return NormalizeProxy(*proxy);
}

}  // namespace skyvane::net
