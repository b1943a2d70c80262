// Failures of an outside request that the user can act on, each naming the host: it could not
// be reached at all (name resolution, connection, TLS handshake, connect time-out), it took
// the request but did not answer in time, the exchange broke off, or it answered with an error
// status. The chain holds the host in its own node followed by the kind's sentinel, so the
// layers above can name the host without reading the library's text back, and that text stays
// the error's text (for the log).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::net {

extern const Error ErrUnreachable;

// `text` (the full description) as an unreachable-host failure naming `host`.
Error UnreachableError(std::string text, std::string host);

// The configured proxy could not be reached: the chain holds ErrProxyUnreachable (which itself
// wraps ErrUnreachable), and UnreachableHost names the proxy's host.
extern const Error ErrProxyUnreachable;
Error ProxyUnreachableError(std::string text, std::string proxy_host);

// Kinds of unreachable host (both wrap ErrUnreachable): no connection within the connect
// limit; the TLS handshake failed or the certificate was not trusted.
extern const Error ErrConnectTimedOut;
extern const Error ErrTLSFailed;

// The host took the request but sent no answer in time (the client's limits or the caller's
// deadline); wraps ErrDeadlineExceeded. A function: that sentinel is another library's global.
const Error& ErrAnswerTimedOut();

// The host was reached but the exchange broke off before a whole answer came (a reset, an
// empty reply, a send or receive failure): unlike an answer, worth another try.
extern const Error ErrExchangeBroken;

// The host answered with a status that is not a success.
extern const Error ErrHTTPStatus;

// `text` as a failure of `kind` (one of the sentinels above) naming `host`.
Error HostFailure(std::string text, std::string host, const Error& kind);
// The cause such a failure wraps: `host`, then `kind`; for wrapping under a text of one's own.
Error HostNode(std::string host, const Error& kind);
// `text` as an ErrHTTPStatus failure of the host of `url` (only the host is kept: queries may
// carry tokens).
Error HTTPStatusError(std::string text, std::string_view url, int status);

// The host of `url` ("" when it has none), IPv6 without brackets.
std::string HostOfURL(std::string_view url);

// The first host-naming failure in the chain (one HostFailure or HTTPStatusError built):
// the host, the kind sentinel it was built with, and the node ahead of the host node (the
// status, for ErrHTTPStatus).
struct HostMark {
  const Error* before;
  std::string host;
  Error kind;
};
std::optional<HostMark> FindHostMark(const Error& err);

// The host named by an unreachable-host failure in the chain; nullopt when there is none.
std::optional<std::string> UnreachableHost(const Error& err);

}  // namespace skyvane::net
