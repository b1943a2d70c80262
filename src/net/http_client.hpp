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
#include "net/proxy_env.hpp"

namespace skyvane::net {

// Ordered header fields; names compare case-insensitively and repeated names keep every value.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}
  explicit Headers(std::vector<Field> fields) : fields_(std::move(fields)) {}

  void Add(std::string name, std::string value);
  // Replaces every field of this name with one.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

inline constexpr int kMaxRedirects = 10;

// Errors with identity. Time limits of the client wrap ErrDeadlineExceeded as well, so code that
// treats deadline expiry specially sees them as such; a caller's own Context ending yields the
// Context's error (ErrCanceled / ErrDeadlineExceeded) wrapped with the request.
extern const Error ErrClientTimeout;      // the total time limit passed
extern const Error ErrHeaderTimeout;      // no response headers within the header wait limit
extern const Error ErrTooManyRedirects;   // "stopped after 10 redirects"
extern const Error ErrBodyTooLarge;       // Do: the body exceeds the size guard

struct ClientOptions {
  // Whole exchange, body included; 0 means none.
  std::chrono::milliseconds timeout{0};
  // From sending the request until the response headers have arrived; 0 means none.
  std::chrono::milliseconds response_header_timeout{0};
  std::chrono::milliseconds connect_timeout{30000};
  bool follow_redirects = true;  // at most kMaxRedirects hops
  bool cookie_jar = false;       // in memory, shared by this client's requests
  std::string user_agent;        // sent unless the request names its own User-Agent
  std::int64_t max_body_bytes = 0;  // Do only; 0 means unlimited
  // Proxy settings; when unset, read from the process environment at construction.
  std::optional<ProxyEnv> proxy_env;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Per-request replacements of the client's limits.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> response_header_timeout;
  std::optional<std::int64_t> max_body_bytes;

  static Request Get(std::string url, Headers headers = {});
  static Request Post(std::string url, std::string body, Headers headers = {});
};

struct ResponseHead {
  int status = 0;
  Headers headers;
  std::string final_url;  // after redirects
  // The body arrived compressed and is delivered decoded; Content-Encoding and
  // Content-Length were removed because they describe the compressed bytes.
  bool uncompressed = false;
};

struct Response : ResponseHead {
  std::string body;
};

struct StreamResponse : ResponseHead {
  std::int64_t body_bytes = 0;  // bytes handed to the data callback
  bool stopped = false;         // a callback asked to stop; not an error
};

enum class Flow { Continue, Stop };
// Called once with the final response's head, before any body bytes.
using HeadFunc = std::function<Flow(const ResponseHead&)>;
// Called with each body chunk in order, on the calling thread; no more is read from the
// connection until it returns.
using DataFunc = std::function<Flow(std::string_view chunk)>;

struct Cookie {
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

  // Sends the request and reads the whole body.
  Result<Response> Do(const Context& ctx, const Request& req) const;
  // Sends the request and hands the body to `on_data` chunk by chunk. Either callback may
  // answer Flow::Stop: the transfer ends and the result has `stopped` set.
  Result<StreamResponse> Stream(const Context& ctx, const Request& req, const HeadFunc& on_headers,
                                const DataFunc& on_data) const;

  // The jar's cookies that a request to `url` would carry; empty without a jar.
  std::vector<Cookie> Cookies(std::string_view url) const;

  const ClientOptions& Options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace skyvane::net
