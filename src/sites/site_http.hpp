// Outbound requests of the site modules: the desktop browser User-Agent, the platform's
// Referer and the cookie of the call that created the Live object. Every HTTP status other than 2xx is an error naming the site and
// the address without its query (queries may carry session tokens).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/url_build.hpp"

namespace skyvane::net {
class HttpClient;
}

namespace skyvane::sites {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The address builders live in net, shared with the other platform clients.
using net::BuildURL;
using net::FormEncode;
using net::QueryPairs;

struct SiteRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  // Added after the defaults; a name given here replaces the default of that name.
  std::vector<std::pair<std::string, std::string>> headers;
};

class SiteHttp {
 public:
  // `site` prefixes errors; `cookie` is the caller's Cookie header value (blank: none).
  SiteHttp(std::string site, std::string cookie, std::string referer);

  Result<std::string> Do(const Context& ctx, const SiteRequest& req) const;
  Result<std::string> Get(const Context& ctx, std::string url) const;
  Result<std::string> PostForm(const Context& ctx, std::string url, std::string form) const;

  // The caller's cookie (may be empty).
  const std::string& Cookie() const { return cookie_; }
  const std::string& Referer() const { return referer_; }

 private:
  std::string site_;
  std::string cookie_;
  std::string referer_;
  std::shared_ptr<const net::HttpClient> client_;
};

}  // namespace skyvane::sites
