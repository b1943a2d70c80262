#include "net/http_client_transfer.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <sys/socket.h>

#include "core/gofmt.hpp"
#include "core/strings.hpp"
#include "net/address_policy.hpp"
#include "net/unreachable.hpp"

namespace skyvane::net {

namespace {

using std::chrono::milliseconds;

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Wakes the poll loop from the thread that ends the context, and never touches the multi
// handle once the loop has let go of it.
struct Waker {
  explicit Waker(CURLM* m) : multi(m) {}
  void Wake() {
    std::lock_guard lk(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void Disarm() {
    std::lock_guard lk(mu);
    multi = nullptr;
  }
  std::mutex mu;
  CURLM* multi;
};

bool ValidHeaderName(std::string_view s) {
  if (s.empty()) return false;
  return std::ranges::none_of(s, [](unsigned char c) { return c <= 0x20 || c == ':' || c >= 0x7f; });
}

bool ValidHeaderValue(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Where a hop leads, read with libcurl's own URL parser so that it is the address libcurl
// itself will use (relative references resolved against `base`).
struct Hop {
  std::string scheme;
  std::string host;  // IPv6 in brackets
};

std::optional<Hop> ParseHop(const std::string& base, const std::string& ref) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return std::nullopt;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), flags) != CURLUE_OK) return std::nullopt;
  Hop hop;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) hop.scheme = part;
  curl_free(part);
  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) hop.host = part;
  curl_free(part);
  return hop;
}

class Transfer {
 public:
  Transfer(const Context& ctx, CURL* easy, const TransferPlan& plan, const HeadFunc& on_head, const DataFunc& on_data)
      : ctx_(ctx),
        easy_(easy),
        plan_(plan),
        on_head_(on_head),
        on_data_(on_data),
        start_(Clock::now()),
        last_read_(start_) {}

  // Configures the easy handle; fails on a request that must not be sent.
  std::optional<Error> Setup();
  // Records why the transfer must end now (context, time limits); true once it must.
  bool CheckAbort();
  int PollTimeoutMs() const;
  Result<ClientStreamResult> Finish(CURLcode rc);

 private:
  static size_t OnHeader(char* p, size_t size, size_t n, void* self);
  static size_t OnBody(char* p, size_t size, size_t n, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnPrereq(void* self, char*, char*, int, int);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* addr);

  // Through a proxy the proxy resolves names: the hop's host is resolved and judged here.
  std::optional<Error> CheckProxiedHop(const Hop& hop) const;
  bool ProxiedPublicOnly() const { return plan_.public_only && plan_.proxy.has_value(); }

  bool HeaderLine(std::string_view line);
  void TakeFields() {
    for (auto& [k, v] : fields_) head_.headers.Add(std::move(k), std::move(v));
    fields_.clear();
  }
  bool DeliverHead();
  // A redirect to `location` is about to be followed.
  bool FollowingTo(const std::string& location);
  Error Failure(std::string_view what, const Error& cause) const {
    return Error::Wrap(plan_.error_prefix + std::string(what), cause);
  }
  Error CurlFailure(CURLcode rc) const;
  // The host of the hop under way: the latest redirect's, else the request's.
  std::string TargetHost() const {
    if (redirect_) return redirect_->host;
    auto hop = ParseHop("", plan_.req->url);
    return hop ? hop->host : std::string();
  }
  // A deadline that ended the exchange, naming the host when there is one; still
  // ErrDeadlineExceeded for whoever matches that.
  Error TimedOut() const {
    std::string host = TargetHost();
    if (host.empty()) return ErrDeadlineExceeded;
    return HostNode(std::move(host), ErrAnswerTimedOut());
  }

  const Context& ctx_;
  CURL* easy_;
  const TransferPlan& plan_;
  const HeadFunc& on_head_;
  const DataFunc& on_data_;
  const Clock::time_point start_;

  Slist headers_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  bool decoding_ = false;

  ClientResponseHead head_;                                  // the header block being read, then the final one
  std::vector<std::pair<std::string, std::string>> fields_;  // fields of the block being read
  bool head_delivered_ = false;
  bool answered_ = false;  // the current hop's server sent a status line
  std::optional<Clock::time_point> header_deadline_;
  Clock::time_point last_read_;      // when the server last sent anything
  std::optional<Hop> redirect_;      // where the latest followed redirect leads
  std::optional<Error> refused_;     // a destination the public-only rule turned away
  std::int64_t body_bytes_ = 0;
  bool stopped_ = false;
  std::optional<Error> abort_;
};

std::optional<Error> Transfer::Setup() {
  const ClientRequest& req = *plan_.req;
  const std::string method = req.method.empty() ? "GET" : req.method;
  auto append = [&](const std::string& line) {
    curl_slist* first = curl_slist_append(headers_.get(), line.c_str());
    if (first == nullptr) throw std::bad_alloc();
    if (!headers_) headers_.reset(first);
  };
  for (const auto& [name, value] : req.headers.All()) {
    if (!ValidHeaderName(name)) return Error::New(plan_.error_prefix + "invalid header field name " + Quote(name));
    if (!ValidHeaderValue(value))
      return Error::New(plan_.error_prefix + "invalid header field value for " + Quote(name));
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl adds these on its own; a request carries them only when the caller asks.
  const bool has_body = !req.body.empty() || method == "POST";
  if (has_body && !req.headers.Has("Content-Type")) append("Content-Type:");
  if (!req.headers.Has("Expect")) append("Expect:");
  if (!req.headers.Has("Accept")) append("Accept:");

  auto set = [&](CURLoption opt, auto value) { curl_easy_setopt(easy_, opt, value); };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_HTTPHEADER, headers_.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, plan_.follow ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  set(CURLOPT_AUTOREFERER, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan_.connect_timeout.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_ERRORBUFFER, errbuf_);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An explicit proxy (or "" for none) so that libcurl never consults the environment itself.
  set(CURLOPT_PROXY, plan_.proxy ? plan_.proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  if (plan_.share != nullptr) {
    set(CURLOPT_SHARE, plan_.share);
    set(CURLOPT_COOKIEFILE, "");  // turns the cookie engine on; the cookies live in the share
  }
  if (!req.headers.Has("User-Agent") && !plan_.user_agent.empty()) set(CURLOPT_USERAGENT, plan_.user_agent.c_str());
  // Transparent decompression, except where the caller negotiates encodings itself or asks
  // for a byte range (ranges of a compressed representation cannot be decoded alone).
  decoding_ = !req.headers.Has("Accept-Encoding") && !req.headers.Has("Range") && method != "HEAD";
  if (decoding_) set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTP_CONTENT_DECODING, decoding_ ? 1L : 0L);

  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    set(CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, this);
  if (plan_.receive_buffer_bytes > 0) set(CURLOPT_BUFFERSIZE, plan_.receive_buffer_bytes);
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  set(CURLOPT_XFERINFODATA, this);
  set(CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  set(CURLOPT_PREREQDATA, this);
  if (plan_.public_only) {
    if (ProxiedPublicOnly()) {
      auto hop = ParseHop("", req.url);
      if (hop) {
        if (auto refused = CheckProxiedHop(*hop)) return refused;
      }
    } else {
      // Judged on the address each socket is opened for: every hop, every address tried,
      // and nothing a second lookup of the same name could change.
      set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
      set(CURLOPT_OPENSOCKETDATA, this);
    }
  }
  return std::nullopt;
}

std::optional<Error> Transfer::CheckProxiedHop(const Hop& hop) const {
  auto refusal = CheckHost(hop.host);
  if (!refusal) return std::nullopt;
  return Failure(fmt::format("destination {} refused: {}", refusal->address, refusal->reason),
                 ErrForbiddenDestination);
}

curl_socket_t Transfer::OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(self);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    if (auto why = NonPublicReason(&a->addr, a->addrlen)) {
      // libcurl goes on with the name's other addresses, if any; this is reported only when
      // none of them connects.
      t->refused_ = t->Failure(fmt::format("destination {} refused: {}", AddressText(&a->addr, a->addrlen), *why),
                               ErrForbiddenDestination);
      return CURL_SOCKET_BAD;
    }
  }
  int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

bool Transfer::CheckAbort() {
  if (abort_) return true;
  if (auto e = ctx_.Err()) {
    abort_ = Failure(e->Text(), *e == ErrDeadlineExceeded ? TimedOut() : *e);
    return true;
  }
  const auto now = Clock::now();
  if (plan_.total.count() > 0 && now >= start_ + plan_.total) {
    abort_ = Failure(head_delivered_
                         ? "context deadline exceeded (Client.Timeout or context cancellation while reading body)"
                         : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                     TimedOut());
    return true;
  }
  if (header_deadline_ && now >= *header_deadline_) {
    abort_ = Failure("timeout awaiting response headers", TimedOut());
    return true;
  }
  if (plan_.read_timeout.count() > 0 && now >= last_read_ + plan_.read_timeout) {
    abort_ = Failure(fmt::format("{} ({} without a byte)", ErrReadTimeout.Text(), FormatDuration(plan_.read_timeout)),
                     ErrReadTimeout);
    return true;
  }
  return false;
}

int Transfer::PollTimeoutMs() const {
  // Short enough that a stalled connection still notices every limit soon; the context's
  // end wakes the poll at once anyway.
  auto wait = milliseconds(100);
  const auto now = Clock::now();
  auto until = [&](Clock::time_point t) {
    wait = std::min(wait, std::chrono::ceil<milliseconds>(std::max(t - now, Clock::duration::zero())));
  };
  if (plan_.total.count() > 0) until(start_ + plan_.total);
  if (header_deadline_) until(*header_deadline_);
  if (plan_.read_timeout.count() > 0) until(last_read_ + plan_.read_timeout);
  return static_cast<int>(wait.count());
}

size_t Transfer::OnHeader(char* p, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->last_read_ = Clock::now();
  try {
    return t->HeaderLine(std::string_view(p, size * n)) ? size * n : 0;
  } catch (const std::exception& e) {
    t->abort_ = Error::New(t->plan_.error_prefix + e.what());
    return 0;
  }
}

bool Transfer::HeaderLine(std::string_view line) {
  if (head_delivered_) return true;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    answered_ = true;
    head_ = ClientResponseHead{};
    fields_.clear();
    auto sp = line.find(' ');
    if (sp != line.npos) head_.status = static_cast<int>(ParseInt64(line.substr(sp + 1, 3)).value_or(0));
    return true;
  }
  if (line.empty()) {
    TakeFields();
    const int code = head_.status;
    if (code >= 100 && code < 200) return true;  // interim answer: the real one follows
    header_deadline_.reset();
    // libcurl follows this one itself and skips its body; the next hop's head comes next.
    if (plan_.follow && code >= 300 && code < 400 && !TrimSpace(head_.headers.Get("Location")).empty()) {
      return FollowingTo(std::string(TrimSpace(head_.headers.Get("Location"))));
    }
    return DeliverHead();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
    // Obsolete line folding continues the previous value.
    fields_.back().second += " " + std::string(TrimSpace(line));
    return true;
  }
  auto colon = line.find(':');
  if (colon == line.npos) return true;
  fields_.emplace_back(std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
  return true;
}

bool Transfer::FollowingTo(const std::string& location) {
  answered_ = false;  // the next hop has not answered yet
  char* current = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
  redirect_ = ParseHop(current != nullptr ? current : plan_.req->url, location);
  if (!redirect_) {
    // libcurl will refuse it too; keep what the scheme looks like for the message.
    auto sep = location.find("://");
    redirect_ = Hop{sep == location.npos ? "" : ToLowerASCII(location.substr(0, sep)), ""};
    return true;
  }
  if (ProxiedPublicOnly() && !redirect_->host.empty()) {
    if (auto refused = CheckProxiedHop(*redirect_)) {
      abort_ = *refused;
      return false;
    }
  }
  return true;
}

bool Transfer::DeliverHead() {
  head_delivered_ = true;
  header_deadline_.reset();
  TakeFields();
  char* url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    head_.final_url = url;
  } else {
    head_.final_url = plan_.req->url;
  }
  if (head_.status == 0) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    head_.status = static_cast<int>(code);
  }
  if (decoding_) {
    std::string enc = ToLowerASCII(TrimSpace(head_.headers.Get("Content-Encoding")));
    if (!enc.empty() && enc != "identity") {
      head_.headers.Del("Content-Encoding");
      head_.headers.Del("Content-Length");
      head_.uncompressed = true;
    }
  }
  if (on_head_ && on_head_(head_) == Flow::Stop) {
    stopped_ = true;
    return false;
  }
  return true;
}

size_t Transfer::OnBody(char* p, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t len = size * n;
  t->last_read_ = Clock::now();
  try {
    if (!t->head_delivered_ && !t->DeliverHead()) return CURL_WRITEFUNC_ERROR;
    t->body_bytes_ += static_cast<std::int64_t>(len);
    if (t->on_data_ && t->on_data_(std::string_view(p, len)) == Flow::Stop) {
      t->stopped_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // Time the reader spent (a slow disk, a slow viewer) is not the server's silence.
    t->last_read_ = Clock::now();
    return len;
  } catch (const std::exception& e) {
    t->abort_ = Error::New(t->plan_.error_prefix + e.what());
    return CURL_WRITEFUNC_ERROR;
  }
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->CheckAbort() ? 1 : 0;
}

int Transfer::OnPrereq(void* self, char*, char*, int, int) {
  // The request is about to go out on this hop: the wait for its answer starts now.
  auto* t = static_cast<Transfer*>(self);
  if (t->plan_.header_wait.count() > 0) t->header_deadline_ = Clock::now() + t->plan_.header_wait;
  return CURL_PREREQFUNC_OK;
}

Error Transfer::CurlFailure(CURLcode rc) const {
  switch (rc) {
    case CURLE_TOO_MANY_REDIRECTS: return Failure(ErrTooManyRedirects.Text(), ErrTooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // The scheme refused: the redirect's when one was being followed, else the request's.
      std::string scheme;
      if (redirect_) {
        scheme = ToLowerASCII(redirect_->scheme);
      } else {
        const std::string& url = plan_.req->url;
        auto sep = url.find("://");
        scheme = sep == url.npos ? "" : ToLowerASCII(url.substr(0, sep));
      }
      return Error::New(plan_.error_prefix + "unsupported protocol scheme " + Quote(scheme));
    }
    case CURLE_COULDNT_CONNECT:
      if (refused_) return *refused_;
      [[fallthrough]];
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: {
      std::string text = plan_.error_prefix + (errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(rc));
      // A host that answered (a head arrived) or took the connection and then dropped it (reset
      // mid-body, an anti-bot front closing after the request) was reached: telling the user to
      // check the network or set a proxy would be wrong advice.
      auto broken = [&] {
        std::string host = TargetHost();
        if (host.empty()) return Error::Wrap(std::move(text), ErrExchangeBroken);
        return HostFailure(std::move(text), std::move(host), ErrExchangeBroken);
      };
      if (answered_ || head_delivered_) return broken();
      if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) {
        double connect = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME, &connect) == CURLE_OK && connect > 0) {
          return broken();
        }
      }
      // Through a proxy, a failed resolve or connect is the proxy's, not the target's.
      const bool proxied = plan_.proxy && !plan_.proxy->empty();
      if (proxied && (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT)) {
        if (auto hop = ParseHop("", *plan_.proxy); hop && !hop->host.empty()) {
          return ProxyUnreachableError(std::move(text), hop->host);
        }
        return Error::New(std::move(text));
      }
      // The host was never reached: the user is told which host, the library's text stays the
      // error's text.
      std::string host = TargetHost();
      if (host.empty()) return Error::New(std::move(text));
      if (rc == CURLE_OPERATION_TIMEDOUT) return HostFailure(std::move(text), std::move(host), ErrConnectTimedOut);
      if (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION) {
        return HostFailure(std::move(text), std::move(host), ErrTLSFailed);
      }
      return UnreachableError(std::move(text), std::move(host));
    }
    default: return Error::New(plan_.error_prefix + (errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(rc)));
  }
}

Result<ClientStreamResult> Transfer::Finish(CURLcode rc) {
  if (abort_) return Fail(*abort_);
  if (!stopped_ && rc != CURLE_OK) return Fail(CurlFailure(rc));
  if (!head_delivered_ && !stopped_) DeliverHead();  // a head with no body after it
  ClientStreamResult out;
  static_cast<ClientResponseHead&>(out) = std::move(head_);
  out.body_bytes = body_bytes_;
  out.stopped = stopped_;
  return out;
}

}  // namespace

Result<ClientStreamResult> RunTransfer(const Context& ctx, CurlHandles h, const TransferPlan& plan,
                                       const HeadFunc& on_headers, const DataFunc& on_data) {
  Transfer t(ctx, h.easy, plan, on_headers, on_data);
  if (auto bad = t.Setup()) return Fail(*bad);
  if (t.CheckAbort()) return t.Finish(CURLE_OK);
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
    return Fail(Error::New(plan.error_prefix + "cannot start the transfer"));
  }
  auto waker = std::make_shared<Waker>(h.multi);
  DoneRegistration reg = ctx.OnDone([waker] { waker->Wake(); });

  CURLcode rc = CURLE_OK;
  std::optional<Error> loop_error;
  for (bool done = false;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    if (mc == CURLM_OK) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(h.multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          rc = m->data.result;
          done = true;
        }
      }
      if (done || t.CheckAbort()) break;
      mc = curl_multi_poll(h.multi, nullptr, 0, t.PollTimeoutMs(), nullptr);
    }
    if (mc != CURLM_OK) {
      loop_error = Error::New(plan.error_prefix + curl_multi_strerror(mc));
      break;
    }
  }
  reg.Reset();
  waker->Disarm();
  curl_multi_remove_handle(h.multi, h.easy);
  if (loop_error) return Fail(*loop_error);
  return t.Finish(rc);
}

}  // namespace skyvane::net
