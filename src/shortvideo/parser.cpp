#include "shortvideo/parser.hpp"

#include <chrono>

#include <boost/url/parse.hpp>
#include <re2/re2.h>

#include "core/strings.hpp"
#include "net/http_client.hpp"
#include "shortvideo/proxy.hpp"

namespace skyvane::shortvideo {

namespace {

using namespace std::chrono_literals;

// Pages with embedded state run to a few megabytes; far more is not a page.
constexpr std::int64_t kMaxBody = 16 << 20;

// Every module degrades optional fields to empty; a record without any media is a failure.
Result<VideoParseInfo> Checked(std::string_view source, Result<VideoParseInfo> r) {
  if (r && r->video_url.empty() && r->images.empty()) {
    return Fail(Errorf("{}: parse result has neither a video nor images", source));
  }
  return r;
}

}  // namespace

std::optional<std::string> ExtractFirstURL(std::string_view text) {
  static const RE2 kLink(R"((https?://[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+))");
  std::string url;
  if (!RE2::PartialMatch(text, kLink, &url)) return std::nullopt;
  while (!url.empty() && std::string_view(".,;:!?'\")]}").find(url.back()) != std::string_view::npos) url.pop_back();
  if (url.size() <= std::string_view("https://").size()) return std::nullopt;
  return url;
}

const Module* ModuleForURL(std::string_view url) {
  auto u = boost::urls::parse_uri(TrimSpace(url));
  if (!u || u->encoded_host().empty()) return nullptr;
  // A module's link shapes name their hosts, so the first that takes the link owns it; this
  // also reaches hosts a platform uses besides the ones its table row shows (numbered or
  // older hosts, other share hosts).
  for (const Module* m : Modules()) {
    if (MatchLink(*m, url)) return m;
  }
  // A link of another shape on a platform's own host goes to that platform, which says why
  // it cannot read it.
  for (const Module* m : Modules()) {
    if (OwnsHost(*m, u->encoded_host())) return m;
  }
  return nullptr;
}

const Module* ModuleBySource(std::string_view source) {
  for (const Module* m : Modules()) {
    if (m->source == source) return m;
  }
  return nullptr;
}

Parser::Parser(ParserOptions opts) : opts_(std::move(opts)) {}
Parser::~Parser() = default;

std::shared_ptr<const net::HttpClient> Parser::Client() {
  std::string proxy = Proxy();
  std::lock_guard lk(mu_);
  if (!client_ || proxy != client_proxy_) {
    net::ClientOptions o;
    o.timeout = 20s;
    o.response_header_timeout = 15s;
    o.connect_timeout = 10s;
    o.follow_redirects = false;  // the Fetcher follows them through the origin table
    o.max_body_bytes = kMaxBody;
    o.proxy_env = ParserProxyEnv();
    client_ = std::make_shared<const net::HttpClient>(o);
    client_proxy_ = proxy;
  }
  return client_;
}

Result<VideoParseInfo> Parser::ParseVideoShareURL(const Context& ctx, std::string_view share_url) {
  std::string url = Trimmed(share_url);
  const Module* m = ModuleForURL(url);
  if (m == nullptr) return Fail(Errorf("share url [{}] does not have source config", url));
  if (!m->share) return Fail(Errorf("source {} has no video share url parser", m->source));
  Fetcher f(ctx, m->source, opts_, Client());
  return Checked(m->source, m->share(f, url));
}

Result<VideoParseInfo> Parser::ParseVideoID(const Context& ctx, std::string_view source, std::string_view id) {
  std::string s = Trimmed(source);
  std::string v = Trimmed(id);
  if (s.empty() || v.empty()) return Fail(Error::New("video id or source is empty"));
  const Module* m = ModuleBySource(s);
  if (m == nullptr) return Fail(Errorf("source {} does not have source config", s));
  if (!m->by_id) return Fail(Errorf("source {} has no video id parser", s));
  Fetcher f(ctx, m->source, opts_, Client());
  return Checked(m->source, m->by_id(f, v));
}

Result<VideoParseInfo> Parser::ParseShareText(const Context& ctx, std::string_view text) {
  auto url = shortvideo::ExtractFirstURL(text);
  if (!url) return Fail(Errorf("share text has no link: {}", TrimSpace(text)));
  return ParseVideoShareURL(ctx, *url);
}

std::optional<std::string> Parser::ExtractFirstURL(std::string_view text) { return shortvideo::ExtractFirstURL(text); }

}  // namespace skyvane::shortvideo
