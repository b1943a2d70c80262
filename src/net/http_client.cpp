#include "net/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <ctime>
#include <exception>
#include <mutex>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/gofmt.hpp"
#include "core/strings.hpp"
#include "net/http_client_transfer.hpp"

namespace skyvane::net {

const Error ErrTooManyRedirects = Error::New(fmt::format("stopped after {} redirects", kMaxRedirects));
const Error ErrBodyTooLarge = Error::New("response body too large");
const Error ErrForbiddenDestination = Error::New("destination address not allowed");
const Error ErrReadTimeout = Error::New("no data from the server");

namespace {

void GlobalInit() {
  static const bool once = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)once;
}

// The request URL as errors show it: a password is masked.
std::string ShownURL(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u || !u->has_password()) return url;
  boost::urls::url copy(*u);
  copy.set_password("***");
  return std::string(copy.buffer());
}

// libcurl lists the jar in the Netscape format: domain, subdomains flag, path, secure flag,
// expiry, name, value (tab-separated; "#HttpOnly_" marks HttpOnly cookies). Keeps the cookies
// a request to `url` would carry.
std::vector<ClientCookie> CookiesForURL(const std::vector<std::string>& lines, std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return {};
  const std::string host = ToLowerASCII(u->host_address());
  const bool https = ToLowerASCII(u->scheme()) == "https";
  std::string path(u->encoded_path());
  if (path.empty()) path = "/";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));

  std::vector<ClientCookie> out;
  for (const auto& line : lines) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      f.push_back(line.substr(from, tab - from));
    f.push_back(line.substr(from));
    if (f.size() != 7) continue;
    ClientCookie c;
    std::string domain = f[0];
    if (domain.starts_with("#HttpOnly_")) {
      c.http_only = true;
      domain.erase(0, 10);
    }
    if (domain.starts_with(".")) domain.erase(0, 1);
    const bool subdomains = f[1] == "TRUE";
    c.domain = ToLowerASCII(domain);
    c.path = f[2];
    c.secure = f[3] == "TRUE";
    c.expires = ParseInt64(f[4]).value_or(0);
    c.name = f[5];
    c.value = f[6];
    const bool domain_ok = host == c.domain || (subdomains && host.ends_with("." + c.domain));
    const bool path_ok =
        path == c.path || (path.starts_with(c.path) && (c.path.ends_with("/") || path[c.path.size()] == '/'));
    const bool live = c.expires == 0 || c.expires > now;
    if (domain_ok && path_ok && live && (https || !c.secure)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers.All())
    if (EqualFoldASCII(k, name)) out.push_back(v);
  return out;
}

ClientRequest ClientRequest::Get(std::string url, HeaderFields headers) {
  ClientRequest r;
  r.url = std::move(url);
  for (const auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

ClientRequest ClientRequest::Post(std::string url, std::string body, HeaderFields headers) {
  ClientRequest r = Get(std::move(url), headers);
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

// ---- Client ----

struct HttpClient::Impl {
  ClientOptions opt;
  ProxyEnv proxy;
  CURLSH* share = nullptr;  // the cookie jar
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_mu;

  // Finished handles kept for reuse: each multi handle keeps its live connections, so a
  // later request to the same host skips the connect and TLS handshake. As many as an HLS
  // download keeps segments in flight, so its window never reconnects.
  std::mutex pool_mu;
  std::vector<CurlHandles> idle;
  static constexpr std::size_t kMaxIdle = 8;

  CurlHandles Acquire() {
    {
      std::lock_guard lk(pool_mu);
      if (!idle.empty()) {
        CurlHandles h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CurlHandles h{curl_multi_init(), curl_easy_init()};
    if (h.multi == nullptr || h.easy == nullptr) {
      Destroy(h);
      return {};
    }
    return h;
  }

  void Release(CurlHandles h) {
    // libcurl loses the cookie file list on curl_easy_reset without freeing it; clearing it
    // first frees it (the share's cookies stay).
    curl_easy_setopt(h.easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(h.easy);
    {
      std::lock_guard lk(pool_mu);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    Destroy(h);
  }

  static void Destroy(CurlHandles h) {
    if (h.multi) curl_multi_cleanup(h.multi);
    if (h.easy) curl_easy_cleanup(h.easy);
  }

  ~Impl() {
    for (auto h : idle) Destroy(h);
    if (share) curl_share_cleanup(share);
  }
};

namespace {

// Hands a handle pair back to the pool however the borrower leaves.
class PooledHandles {
 public:
  explicit PooledHandles(HttpClient::Impl& impl) : impl_(impl), h_(impl.Acquire()) {}
  ~PooledHandles() {
    if (h_.easy != nullptr) impl_.Release(h_);
  }
  PooledHandles(const PooledHandles&) = delete;
  PooledHandles& operator=(const PooledHandles&) = delete;
  const CurlHandles& get() const { return h_; }

 private:
  HttpClient::Impl& impl_;
  CurlHandles h_;
};

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Impl*>(user)->share_mu[data].lock();
}

void ShareUnlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Impl*>(user)->share_mu[data].unlock();
}

}  // namespace

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->proxy = options.proxy_env ? *options.proxy_env : ProxyEnv::FromProcess();
  impl_->opt = std::move(options);
  impl_->idle.reserve(Impl::kMaxIdle);  // Release never allocates
  if (impl_->opt.cookie_jar) {
    CURLSH* sh = curl_share_init();
    if (sh != nullptr) {
      curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, ShareLock);
      curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
      curl_share_setopt(sh, CURLSHOPT_USERDATA, impl_.get());
      curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
      impl_->share = sh;
    }
  }
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const ClientOptions& HttpClient::Options() const { return impl_->opt; }

namespace {

// Go's url.Error operation name: "Get", "Post", ...
std::string Op(std::string_view method) {
  if (method.empty()) return "Get";
  return std::string(1, method[0]) + ToLowerASCII(method.substr(1));
}

}  // namespace

Result<ClientStreamResult> HttpClient::Stream(const Context& ctx, const ClientRequest& req, const HeadFunc& on_headers,
                                              const DataFunc& on_data) const {
  std::string prefix = Op(req.method) + " " + Quote(ShownURL(req.url)) + ": ";
  try {
    TransferPlan plan;
    plan.req = &req;
    plan.error_prefix = prefix;
    plan.follow = impl_->opt.follow_redirects;
    plan.user_agent = impl_->opt.user_agent;
    plan.connect_timeout = impl_->opt.connect_timeout;
    plan.total = req.timeout.value_or(impl_->opt.timeout);
    plan.header_wait = req.response_header_timeout.value_or(impl_->opt.response_header_timeout);
    plan.proxy = ProxyForURL(req.url, impl_->proxy);
    // Go lets a SOCKS5 proxy resolve the target's name; libcurl calls that "socks5h".
    if (plan.proxy && HasPrefix(ToLowerASCII(*plan.proxy), "socks5://")) plan.proxy->replace(0, 6, "socks5h");
    plan.share = impl_->share;
    plan.receive_buffer_bytes = impl_->opt.receive_buffer_bytes;
    plan.public_only = impl_->opt.public_destinations_only;
    plan.read_timeout = req.read_timeout.value_or(std::chrono::milliseconds(0));

    PooledHandles h(*impl_);
    if (h.get().easy == nullptr) return Fail(Error::New(prefix + "cannot create a transfer handle"));
    return RunTransfer(ctx, h.get(), plan, on_headers, on_data);
  } catch (const std::exception& e) {
    return Fail(Error::New(prefix + e.what()));
  }
}

Result<ClientResponse> HttpClient::Do(const Context& ctx, const ClientRequest& req) const {
  const std::int64_t limit = req.max_body_bytes.value_or(impl_->opt.max_body_bytes);
  ClientResponse resp;
  bool too_large = false;
  const bool head_only = req.method == "HEAD";
  auto on_head = [&](const ClientResponseHead& head) {
    // A declared length describes a body only where one follows.
    std::optional<std::int64_t> declared;
    if (!head_only && head.status != 204 && head.status != 304) {
      declared = ParseInt64(TrimSpace(head.headers.Get("Content-Length")));
    }
    if (declared && limit > 0 && *declared > limit) {
      too_large = true;
      return Flow::Stop;
    }
    // Only trust a declared length this far for the up-front allocation.
    constexpr std::int64_t kMaxReserve = 64 << 20;
    if (declared && *declared > 0) resp.body.reserve(static_cast<std::size_t>(std::min(*declared, kMaxReserve)));
    return Flow::Continue;
  };
  auto on_data = [&](std::string_view chunk) {
    if (limit > 0 && static_cast<std::int64_t>(resp.body.size() + chunk.size()) > limit) {
      too_large = true;
      return Flow::Stop;
    }
    resp.body.append(chunk);
    return Flow::Continue;
  };
  auto streamed = Stream(ctx, req, on_head, on_data);
  if (!streamed) return Fail(streamed.error());
  if (too_large) {
    return Fail(Error::Wrap(fmt::format("{} {}: {} (limit {} bytes)", Op(req.method), Quote(ShownURL(req.url)),
                                        ErrBodyTooLarge.Text(), limit),
                            ErrBodyTooLarge));
  }
  static_cast<ClientResponseHead&>(resp) = std::move(static_cast<ClientResponseHead&>(*streamed));
  return resp;
}

std::vector<ClientCookie> HttpClient::Cookies(std::string_view url) const {
  if (impl_->share == nullptr) return {};
  std::vector<std::string> lines;
  try {
    {
      PooledHandles h(*impl_);
      CURL* easy = h.get().easy;
      if (easy == nullptr) return {};
      curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
      curl_slist* list = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* n = list; n != nullptr; n = n->next) lines.emplace_back(n->data);
      }
      curl_slist_free_all(list);
      curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    }
    return CookiesForURL(lines, url);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace skyvane::net
