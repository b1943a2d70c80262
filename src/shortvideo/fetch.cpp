#include "shortvideo/fetch.hpp"

#include <boost/url.hpp>
#include <fmt/format.h>

#include "core/strings.hpp"
#include "net/http_client.hpp"
#include "net/unreachable.hpp"

namespace skyvane::shortvideo {

namespace {

constexpr int kMaxHops = 5;

std::string OriginOf(const boost::urls::url_view& u) {
  std::string o = ToLowerASCII(u.scheme()) + "://" + ToLowerASCII(u.encoded_host());
  if (u.has_port()) o += ":" + std::string(u.port());
  return o;
}

// scheme://host/path of an address, for messages.
std::string Shown(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::string(url);
  return fmt::format("{}://{}{}", u->scheme(), u->encoded_host_and_port(), u->encoded_path());
}

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// `location` resolved against the address that answered it.
std::string Resolve(std::string_view base, std::string_view location) {
  auto b = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!b || !ref) return std::string(location);
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *ref, out)) return std::string(location);
  return std::string(out.buffer());
}

}  // namespace

std::string RewriteOrigin(const ParserOptions& opts, std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::string(url);
  auto it = opts.origins.find(OriginOf(*u));
  if (it == opts.origins.end()) return std::string(url);
  std::string out = it->second;
  while (!out.empty() && out.back() == '/') out.pop_back();
  std::string path(u->encoded_path());
  out += path.empty() ? "/" : path;
  if (u->has_query()) out += "?" + std::string(u->encoded_query());
  return out;
}

Result<std::string> MappedURL(const ParserOptions& opts, std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return Fail(Errorf("invalid address {}", url));
  if (opts.only_mapped_origins && !opts.origins.contains(OriginOf(*u))) {
    return Fail(Errorf("refusing to request {} (origin not mapped)", Shown(url)));
  }
  return RewriteOrigin(opts, url);
}

Fetcher::Fetcher(const Context& ctx, std::string source, const ParserOptions& opts,
                 std::shared_ptr<const net::HttpClient> client)
    : ctx_(ctx), source_(std::move(source)), opts_(opts), client_(std::move(client)) {}

Result<Fetcher::Answer> Fetcher::Send(std::string_view method, std::string_view url, const std::string& body,
                                      const HeaderList& headers) const {
  auto mapped = MappedURL(opts_, url);
  if (!mapped) return Fail(Error::WrapPrefix(source_ + ": ", mapped.error()));
  net::ClientRequest r;
  r.method = std::string(method);
  r.url = std::move(*mapped);
  r.body = body;
  r.headers.Set("User-Agent", std::string(kMobileUserAgent));
  r.headers.Set("Accept-Language", "zh-CN,zh;q=0.9");
  for (const auto& [k, v] : headers) r.headers.Set(k, v);
  auto resp = client_->Do(ctx_, r);
  if (!resp) return Fail(Error::WrapPrefix(fmt::format("{}: request {} failed: ", source_, Shown(url)), resp.error()));
  Answer a;
  a.status = resp->status;
  if (IsRedirect(resp->status)) {
    std::string_view loc = TrimSpace(resp->headers.Get("Location"));
    if (!loc.empty()) a.location = Resolve(url, loc);
  }
  a.body = std::move(resp->body);
  return a;
}

Result<std::string> Fetcher::Follow(std::string_view method, std::string_view url, std::string body,
                                    const HeaderList& headers) const {
  std::string at(url);
  std::string m(method);
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    auto a = Send(m, at, body, headers);
    if (!a) return Fail(a.error());
    if (!a->location.empty()) {
      at = a->location;
      // Like browsers: a redirected POST becomes a GET except for 307/308.
      if (a->status != 307 && a->status != 308) {
        m = "GET";
        body.clear();
      }
      continue;
    }
    if (a->status < 200 || a->status > 299) {
      return Fail(net::HTTPStatusError(fmt::format("{}: {} answered status {}", source_, Shown(at), a->status), at,
                                       a->status));
    }
    return std::move(a->body);
  }
  return Fail(Errorf("{}: too many redirects from {}", source_, Shown(url)));
}

Result<std::string> Fetcher::Get(std::string_view url, HeaderList headers) const {
  return Follow("GET", url, {}, headers);
}

Result<std::string> Fetcher::Post(std::string_view url, std::string body, std::string_view content_type,
                                  HeaderList headers) const {
  headers.emplace(headers.begin(), "Content-Type", std::string(content_type));
  return Follow("POST", url, std::move(body), headers);
}

Result<std::string> Fetcher::Location(std::string_view url, HeaderList headers) const {
  auto a = Send("GET", url, {}, headers);
  if (!a) return Fail(a.error());
  if (a->location.empty()) {
    return Fail(Errorf("{}: short link {} did not redirect (status {})", source_, Shown(url), a->status));
  }
  return std::move(a->location);
}

}  // namespace skyvane::shortvideo
