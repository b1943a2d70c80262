#include "net/unreachable.hpp"

#include <boost/url/parse.hpp>

#include <vector>

#include "core/context.hpp"

namespace skyvane::net {

const Error ErrUnreachable = Error::New("host unreachable");
const Error ErrExchangeBroken = Error::New("exchange broken off");
const Error ErrHTTPStatus = Error::New("error status");

// A failure's chain is text → host → marker → kind sentinel: the host node carries the host,
// so nothing has to be read back out of the library's text.
const Error ErrProxyUnreachable = Error::Wrap("proxy unreachable", ErrUnreachable);
const Error ErrConnectTimedOut = Error::Wrap("connect timed out", ErrUnreachable);
const Error ErrTLSFailed = Error::Wrap("tls failed", ErrUnreachable);

// Built on first use: ErrDeadlineExceeded lives in another library, whose globals may not be
// set up yet while this file's are.
const Error& ErrAnswerTimedOut() {
  static const Error e = Error::Wrap("no answer in time", ErrDeadlineExceeded);
  return e;
}

namespace {

// Between a host node and its kind sits a marker private to this file, so a host node is never
// mistaken for some other wrap of a public sentinel (Error::Wrap("…", ErrExchangeBroken) names
// no host). Built on first use, like ErrAnswerTimedOut.
struct HostMarks {
  Error kind, mark;
};
const std::vector<HostMarks>& Marks() {
  static const std::vector<HostMarks> marks = [] {
    std::vector<HostMarks> m;
    for (const Error* k : {&ErrUnreachable, &ErrProxyUnreachable, &ErrConnectTimedOut, &ErrTLSFailed,
                           &ErrAnswerTimedOut(), &ErrExchangeBroken, &ErrHTTPStatus}) {
      m.push_back({*k, Error::Wrap("host of: " + k->Text(), *k)});
    }
    return m;
  }();
  return marks;
}

}  // namespace

Error HostNode(std::string host, const Error& kind) {
  for (const auto& m : Marks()) {
    if (m.kind == kind) return Error::Wrap(std::move(host), m.mark);
  }
  return kind;
}

Error HostFailure(std::string text, std::string host, const Error& kind) {
  return Error::Wrap(std::move(text), HostNode(std::move(host), kind));
}

std::optional<HostMark> FindHostMark(const Error& err) {
  const Error* before = nullptr;
  for (const Error* e = &err; e != nullptr; before = e, e = e->Cause()) {
    const Error* cause = e->Cause();
    if (cause == nullptr) break;
    for (const auto& m : Marks()) {
      if (*cause == m.mark) return HostMark{before, e->Text(), m.kind};
    }
  }
  return std::nullopt;
}

Error UnreachableError(std::string text, std::string host) {
  return HostFailure(std::move(text), std::move(host), ErrUnreachable);
}

Error ProxyUnreachableError(std::string text, std::string proxy_host) {
  return HostFailure(std::move(text), std::move(proxy_host), ErrProxyUnreachable);
}

std::string HostOfURL(std::string_view url) {
  auto u = boost::urls::parse_uri_reference(url);
  if (!u) return "";
  auto h = u->encoded_host();
  std::string host(h.data(), h.size());
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

Error HTTPStatusError(std::string text, std::string_view url, int status) {
  // text → status → host → mark → ErrHTTPStatus
  return Error::Wrap(std::move(text), HostFailure(std::to_string(status), HostOfURL(url), ErrHTTPStatus));
}

std::optional<std::string> UnreachableHost(const Error& err) {
  auto m = FindHostMark(err);
  if (!m || !Is(m->kind, ErrUnreachable)) return std::nullopt;
  return m->host;
}

}  // namespace skyvane::net
