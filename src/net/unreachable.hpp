// A failure to reach an outside host at all (name resolution, connection, TLS handshake,
// time-out): the chain holds ErrUnreachable, so the HTTP layer can tell it from an answer the
// host gave and name the host to the user, while the library's own text stays the error's text.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"

namespace skyvane::net {

extern const Error ErrUnreachable;

// `text` (the full description) as an unreachable-host failure naming `host`.
Error UnreachableError(std::string text, std::string host);

// The configured proxy could not be reached: the chain holds ErrProxyUnreachable (which itself
// wraps ErrUnreachable), and UnreachableHost names the proxy's host.
extern const Error ErrProxyUnreachable;
Error ProxyUnreachableError(std::string text, std::string proxy_host);

// The host was reached but the exchange broke off before a whole answer came (a reset, an
// empty reply, a send or receive failure): unlike an answer, worth another try.
extern const Error ErrExchangeBroken;

// The host named by an unreachable-host failure in the chain; nullopt when there is none.
std::optional<std::string> UnreachableHost(const Error& err);

}  // namespace skyvane::net
