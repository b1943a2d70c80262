#include "sites/site_http.hpp"

#include <chrono>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/strings.hpp"
#include "net/http_client.hpp"
#include "sites/site.hpp"
#include "net/unreachable.hpp"

namespace skyvane::sites {

namespace {

using namespace std::chrono_literals;

// Platform answers are small JSON documents or room pages; anything far larger is a fault.
constexpr std::int64_t kMaxBody = 8 << 20;

// scheme://host[:port]/path of a request, for messages.
std::string Shown(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::string(url);
  return fmt::format("{}://{}{}", u->scheme(), u->encoded_host_and_port(), u->encoded_path());
}

std::shared_ptr<const net::HttpClient> SharedClient() {
  net::ClientOptions o;
  o.timeout = 20s;
  o.response_header_timeout = 10s;
  o.connect_timeout = 10s;
  o.user_agent = std::string(kBrowserUserAgent);
  o.max_body_bytes = kMaxBody;
  // One client for all modules: it holds no per-room state (no jar), and it reads the proxy
  // settings once, as every outbound client of the process does.
  static const auto client = std::make_shared<const net::HttpClient>(o);
  return client;
}

}  // namespace

SiteHttp::SiteHttp(std::string site, std::string cookie, std::string referer)
    : site_(std::move(site)),
      cookie_(std::move(cookie)),
      referer_(std::move(referer)),
      client_(SharedClient()) {}

Result<std::string> SiteHttp::Do(const Context& ctx, const SiteRequest& req) const {
  net::ClientRequest r;
  r.method = req.method;
  r.url = req.url;
  r.body = req.body;
  r.headers.Set("User-Agent", std::string(kBrowserUserAgent));
  r.headers.Set("Accept-Language", "zh-CN,zh;q=0.9");
  if (!referer_.empty()) r.headers.Set("Referer", referer_);
  if (!TrimSpace(cookie_).empty()) r.headers.Set("Cookie", cookie_);
  for (const auto& [name, value] : req.headers) r.headers.Set(name, value);

  auto resp = client_->Do(ctx, r);
  if (!resp) return Fail(Error::WrapPrefix(fmt::format("{} 请求失败: ", site_), resp.error()));
  if (resp->status < 200 || resp->status > 299) {
    return Fail(net::HTTPStatusError(fmt::format("{} 请求 {} 返回状态码 {}", site_, Shown(req.url), resp->status),
                                     resp->final_url.empty() ? req.url : resp->final_url, resp->status));
  }
  return std::move(resp->body);
}

Result<std::string> SiteHttp::Get(const Context& ctx, std::string url) const {
  SiteRequest r;
  r.url = std::move(url);
  return Do(ctx, r);
}

Result<std::string> SiteHttp::PostForm(const Context& ctx, std::string url, std::string form) const {
  SiteRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(form);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return Do(ctx, r);
}

}  // namespace skyvane::sites
