#include "net/unreachable.hpp"

namespace skyvane::net {

const Error ErrUnreachable = Error::New("host unreachable");
const Error ErrExchangeBroken = Error::New("exchange broken off");

// The chain is text → host → ErrUnreachable: the middle node carries the host, so nothing has
// to be read back out of the library's text.
const Error ErrProxyUnreachable = Error::Wrap("proxy unreachable", ErrUnreachable);

Error UnreachableError(std::string text, std::string host) {
  return Error::Wrap(std::move(text), Error::Wrap(std::move(host), ErrUnreachable));
}

Error ProxyUnreachableError(std::string text, std::string proxy_host) {
  return Error::Wrap(std::move(text), Error::Wrap(std::move(proxy_host), ErrProxyUnreachable));
}

std::optional<std::string> UnreachableHost(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    const Error* cause = e->Cause();
    if (cause != nullptr && (*cause == ErrUnreachable || *cause == ErrProxyUnreachable)) return e->Text();
  }
  return std::nullopt;
}

}  // namespace skyvane::net
