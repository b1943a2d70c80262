// Requests of the platform modules. Every address goes through the origin table of the
// options first, so tests can point a platform's hosts at a local fake; redirects are
// followed here, hop by hop, through the same table (never by the HTTP library), so a fake
// that redirects to a real host name cannot send a test onto the internet.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "shortvideo/cookie.hpp"

namespace skyvane::net {
class HttpClient;
}

namespace skyvane::shortvideo {

inline constexpr std::string_view kMobileUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
    "Mobile/15E148 Safari/604.1";
inline constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
    "Safari/537.36";

struct ParserOptions {
  // "https://v.douyin.com" → "http://127.0.0.1:4711": requests to that origin go there.
  std::map<std::string, std::string, std::less<>> origins;
  // Refuse every origin the table does not name (tests: nothing may leave the machine).
  bool only_mapped_origins = false;
  // The cookie Douyin parses send; none when null.
  std::shared_ptr<DouyinShareCookie> douyin_cookie;
};

// `url` with its origin replaced as the table says (unchanged when it names none).
std::string RewriteOrigin(const ParserOptions& opts, std::string_view url);
// RewriteOrigin, refusing unmapped origins when the options say so.
Result<std::string> MappedURL(const ParserOptions& opts, std::string_view url);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One module's requests during one parse. Errors read "<source>: ..." and show addresses
// without their query (queries may carry tokens).
class Fetcher {
 public:
  Fetcher(const Context& ctx, std::string source, const ParserOptions& opts,
          std::shared_ptr<const net::HttpClient> client);

  // The body of a 2xx answer, redirects followed. The mobile User-Agent is sent unless
  // `headers` names another.
  Result<std::string> Get(std::string_view url, HeaderList headers = {}) const;
  Result<std::string> Post(std::string_view url, std::string body, std::string_view content_type,
                           HeaderList headers = {}) const;
  // Where a short link redirects to (resolved against it); the redirect is not followed.
  Result<std::string> Location(std::string_view url, HeaderList headers = {}) const;

  const Context& Ctx() const { return ctx_; }
  const std::string& Source() const { return source_; }
  const ParserOptions& Options() const { return opts_; }

 private:
  struct Answer {
    int status = 0;
    std::string location;
    std::string body;
  };
  Result<Answer> Send(std::string_view method, std::string_view url, const std::string& body,
                      const HeaderList& headers) const;
  Result<std::string> Follow(std::string_view method, std::string_view url, std::string body,
                             const HeaderList& headers) const;

  Context ctx_;
  std::string source_;
  const ParserOptions& opts_;
  std::shared_ptr<const net::HttpClient> client_;
};

}  // namespace skyvane::shortvideo
