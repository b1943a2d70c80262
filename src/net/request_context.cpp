/*
 * Carries one request through its handler chain and gives handlers the request data and the ways
 * to answer. SetRoute installs the chain, Next walks it, and ReadBody fetches the body just before
 * the last handler unless something asked for it earlier. Answers go through the shared writer,
 * which buffers them until the head is committed. Aborting moves the chain position far past the
 * end, which stops every level of Next.
 */
#include "net/request_context.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::net {

// The writer reads the method from req_, not from the moved-from argument, so req_ must stay
// declared before writer_.
RequestContext::RequestContext(Request req, ResponseSink* sink, ConnectionHandover* handover, Context ctx,
                               BodySource* body)
    : req_(std::move(req)),
      writer_(sink, req_.method == "HEAD"),
      handover_(handover),
      body_source_(body),
      ctx_(std::move(ctx)) {}

const std::string& RequestContext::Body() const {
  // Never called on a truly const object: the server's contexts are its own.
  if (body_source_ != nullptr) const_cast<RequestContext*>(this)->ReadBody();
  return req_.body;
}

bool RequestContext::ReadBody() {
  if (body_source_ == nullptr) return !body_failed_;
  // The source is cleared before it is read, so a later call never reads twice and just reports
  // the stored outcome.
  int status = std::exchange(body_source_, nullptr)->ReadBody(req_.body);
  if (status == 0) return true;
  body_failed_ = true;
  // With the client gone or the head already sent, no error status can go out, so the writer is
  // only marked broken.
  if (status < 0 || writer_.Committed()) {
    writer_.Abandon();
    return false;
  }
  // Sent at once, so that nothing a handler writes afterwards replaces it.
  std::string text = fmt::format("{} {}", status, StatusText(status));
  writer_.DiscardBody();
  writer_.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // Flush would stream the text as a body of unknown length if this were not set first.
  writer_.Header().Set("Content-Length", std::to_string(text.size()));
  writer_.WriteHeader(status);
  writer_.Write(text);
  writer_.Flush();
  return false;
}

std::optional<std::string> RequestContext::QueryOpt(std::string_view key) const {
  if (!query_) query_ = ParseQuery(req_.raw_query);
  for (const auto& [k, v] : *query_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string RequestContext::Query(std::string_view key) const { return QueryOpt(key).value_or(""); }

namespace {

bool IsIP(std::string_view s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(s), ec);
  return !ec;
}

}  // namespace

std::string RequestContext::ClientIP() const {
  // Forwarding headers are taken only when they hold addresses: they are client-supplied
  // text and end up in logs.
  std::string_view fwd = req_.headers.Get("X-Forwarded-For");
  if (!fwd.empty()) {
    // Without a comma, find gives npos and substr keeps the whole value; "a, b" yields "a".
    std::string_view first = TrimSpace(fwd.substr(0, fwd.find(',')));
    if (IsIP(first)) return std::string(first);
  }
  std::string_view real = TrimSpace(req_.headers.Get("X-Real-IP"));
  if (IsIP(real)) return std::string(real);
  return req_.remote_ip;
}

std::string RequestContext::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

const std::any* RequestContext::Get(const std::string& key) const {
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : &it->second;
}

std::string RequestContext::GetString(const std::string& key) const {
  const std::any* v = Get(key);
  if (v == nullptr) return {};
  // The pointer form of any_cast gives null on another type, so a stored const char* reads as
  // empty instead of throwing.
  if (const auto* s = std::any_cast<std::string>(v)) return *s;
  return {};
}

// index_ is the one-based position of the running handler. A handler may call Next itself: with
// two handlers, the inner call runs the second and leaves index_ at 3, the outer loop raises it to
// 4 and ends, so nothing runs twice.
void RequestContext::Next() {
  if (chain_ == nullptr) return;
  ++index_;
  while (index_ <= chain_->size()) {
    // The route's own handler (the last in the chain) gets the whole request.
    if (index_ == chain_->size() && !ReadBody()) {
      Abort();
      return;
    }
    (*chain_)[index_ - 1](*this);
    if (IsAborted()) return;
    ++index_;
  }
}

void RequestContext::SetRoute(std::string full_path, std::vector<std::pair<std::string, std::string>> params,
                              const HandlersChain* chain) {
  full_path_ = std::move(full_path);
  params_ = std::move(params);
  // Only the pointer is kept, so the chain must outlive its use here.
  chain_ = chain;
  index_ = 0;
}

void RequestContext::Data(int status, std::string_view content_type, std::string_view body) {
  writer_.WriteHeader(status);
  if (!content_type.empty()) writer_.Header().Set("Content-Type", std::string(content_type));
  writer_.Write(body);
}

void RequestContext::JSON(int status, const json::value& v) {
  Data(status, "application/json; charset=utf-8", json::Encode(v));
}

void RequestContext::String(int status, std::string_view text) { Data(status, "text/plain; charset=utf-8", text); }

// Sets no body, and the calling handler still runs on until it returns.
void RequestContext::AbortWithStatus(int status) {
  writer_.WriteHeader(status);
  Abort();
}

}  // namespace skyvane::net
