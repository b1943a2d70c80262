// The outbound HTTP client every component uses for outside requests (libcurl underneath).
// One HttpClient carries per-client limits, redirect policy, an optional cookie jar and the
// proxy settings read from the environment when it is built; it is safe to share between
// threads. Transfers run on the calling thread and end promptly when the Context ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/http_types.hpp"
#include "net/proxy_env.hpp"

namespace skyvane::net {

// Every value of a repeated header, in order (names compare case-insensitively).
std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name);

using HeaderFields = std::initializer_list<std::pair<std::string, std::string>>;

// Every client follows at most this many redirects: a loop (even one through our own API)
// ends after a handful of hops instead of piling up requests.
inline constexpr int kMaxRedirects = 5;

// Failures read `Get "http://host/path": <cause>`. When the caller's Context ends, the cause
// is the Context's error (ErrCanceled or ErrDeadlineExceeded). The client's own limits end with
// "context deadline exceeded (Client.Timeout exceeded while awaiting headers)", "context
// deadline exceeded (Client.Timeout or context cancellation while reading body)" or "timeout
// awaiting response headers"; these wrap ErrDeadlineExceeded as well, so deadline handling
// treats them alike (ctx.Done() tells whether the caller's own Context ended).
extern const Error ErrTooManyRedirects;  // "stopped after 5 redirects"
extern const Error ErrBodyTooLarge;      // Do: the body exceeds the size guard
// A client limited to public destinations refused an address (loopback, private,
// link-local, unique-local, unspecified, multicast); the text names the address.
extern const Error ErrForbiddenDestination;  // "destination address not allowed"
// ClientRequest::read_timeout passed without a byte from the server.
extern const Error ErrReadTimeout;  // "no data from the server"

struct ClientOptions {
  // Whole exchange, body included; 0 means none.
  std::chrono::milliseconds timeout{0};
  // From sending the request until the response headers have arrived; 0 means none.
  std::chrono::milliseconds response_header_timeout{0};
  std::chrono::milliseconds connect_timeout{30000};
  bool follow_redirects = true;     // at most kMaxRedirects hops
  bool cookie_jar = false;          // in memory, shared by this client's requests
  std::string user_agent;           // sent unless the request names its own User-Agent
  std::int64_t max_body_bytes = 0;  // Do only; 0 means unlimited
  // Receive buffer, the largest chunk handed to a data callback; 0 keeps libcurl's 16 KiB.
  // Proxies that pass bodies through raise it to cut the calls per megabyte.
  long receive_buffer_bytes = 0;
  // Proxy settings; when unset, read from the process environment at construction.
  std::optional<ProxyEnv> proxy_env;
  // Connect only to public unicast addresses, on every hop. Checked on the address each
  // connection is actually opened to, so a name that resolves differently a second time
  // gains nothing; through a proxy, which resolves names itself, each hop's host is
  // resolved and checked here before the proxy is asked for it.
  bool public_destinations_only = false;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Per-request replacements of the client's limits.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> response_header_timeout;
  std::optional<std::int64_t> max_body_bytes;
  // Ends the transfer when the server sends nothing (no header, no body byte) for this
  // long; for streams that may stall without closing. Unset or 0: no limit.
  std::optional<std::chrono::milliseconds> read_timeout;

  static ClientRequest Get(std::string url, HeaderFields headers = {});
  static ClientRequest Post(std::string url, std::string body, HeaderFields headers = {});
};

struct ClientResponseHead {
  int status = 0;
  Headers headers;
  std::string final_url;  // after redirects
  // The body arrived compressed and is delivered decoded; Content-Encoding and
  // Content-Length were removed because they describe the compressed bytes.
  bool uncompressed = false;
};

struct ClientResponse : ClientResponseHead {
  std::string body;
};

struct ClientStreamResult : ClientResponseHead {
  std::int64_t body_bytes = 0;  // bytes handed to the data callback
  bool stopped = false;         // a callback asked to stop; not an error
};

enum class Flow { Continue, Stop };
// Called once with the final response's head, before any body bytes.
using HeadFunc = std::function<Flow(const ClientResponseHead&)>;
// Called with each body chunk in order, on the calling thread; no more is read from the
// connection until it returns.
using DataFunc = std::function<Flow(std::string_view chunk)>;

struct ClientCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::int64_t expires = 0;  // Unix seconds; 0 for a session cookie
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends the request and reads the whole body. Every HTTP status is an answer, not an
  // error; errors are transport failures, limits and the Context ending.
  Result<ClientResponse> Do(const Context& ctx, const ClientRequest& req) const;
  // Sends the request and hands the body to `on_data` chunk by chunk. Either callback may
  // answer Flow::Stop: the transfer ends and the result has `stopped` set.
  Result<ClientStreamResult> Stream(const Context& ctx, const ClientRequest& req, const HeadFunc& on_headers,
                                    const DataFunc& on_data) const;

  // The jar's cookies that a request to `url` would carry; empty without a jar.
  std::vector<ClientCookie> Cookies(std::string_view url) const;

  const ClientOptions& Options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace skyvane::net
