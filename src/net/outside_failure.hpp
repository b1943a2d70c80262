// What the user is told when a request to a platform fails: one Chinese sentence that names
// the host (never the address, whose query may carry a cookie, token or key) and says what to
// do. Read from the chain the HTTP client and the platform clients build (net/unreachable.hpp),
// so every service that reaches a platform says the same thing for the same failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::net {

enum class OutsideKind {
  Unreachable,  // name not resolved, connection refused
  Proxy,        // the configured proxy could not be reached
  Timeout,      // no connection, or no answer, in time
  TLS,          // handshake failed or certificate not trusted
  Broken,       // the exchange broke off
  Status,       // an answer with an error status
};

struct OutsideFailure {
  OutsideKind kind;
  std::string host;
  int status = 0;  // Status only
};

// The outside-request failure in the chain, if any (the outermost one).
std::optional<OutsideFailure> FindOutsideFailure(const Error& err);

// The sentence for the failure, e.g. "无法连接 live.douyin.com，请检查网络或在设置中填写代理".
std::string OutsideSentence(const OutsideFailure& f);

// The class the interface chooses its next step by: "unreachable" (the network or the proxy:
// retry, check the proxy), "refused" (the platform wants a login: the cookie setting) or
// "upstream" (the platform answered with an error: retry later).
std::string_view OutsideReason(const OutsideFailure& f);

// `err` as users see it: "<prefix><sentence>" of kind `kind` when the chain holds an
// outside-request failure, else "<prefix><err's text>"; the chain stays reachable for Is and
// FindOutsideFailure either way. The library's text of a replaced failure goes to the log.
Error UserFacingError(std::string_view kind, std::string_view prefix, const Error& err);

}  // namespace skyvane::net
