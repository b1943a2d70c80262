// The JSON envelope every API answer uses, and the mapping from service errors to codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/request_context.hpp"

namespace skyvane::handler {

using net::RequestContext;

// The request id stored by the request-id filter, or empty.
std::string requestID(const RequestContext& c);

// {"code":0,"message":"ok","request_id":…,"data":…}; `data` is left out when null.
void OK(RequestContext& c, const json::value& data);
// Answers an error envelope (no data) and stops the rest of the chain.
void Fail(RequestContext& c, int status, int code, std::string_view message);
// Maps a service error to status and code by its kind; see MapError.
void FailError(RequestContext& c, const Error& err);

struct ErrorAnswer {
  int status;
  int code;
  std::string message;
  // For a failed request to a platform: `message` names the host in Chinese, `logged` keeps
  // the library's text for the process log (never the answer) and `reason` (the answer's
  // "reason", left out when empty) is net::OutsideReason: "unreachable", "refused", "upstream".
  std::string logged = {};
  std::string reason = {};
};
ErrorAnswer MapError(const Error& err);
// The text to show for `err` outside an envelope (a stream's error event): MapError's sentence
// for a failed request to a platform (the library's text goes to the log), else the error's text.
std::string UserMessage(const Error& err);

// The request-level cookie override: X-Live-Cookie, else the `cookie` query parameter.
std::string requestCookie(const RequestContext& c);
// Boolean query parameter; nullopt when absent, empty or not a boolean.
std::optional<bool> queryBool(const RequestContext& c, std::string_view key);

// Whether the body may be read as JSON: it is empty, or declared "application/json"
// (parameters allowed). Otherwise answers 415/4150 and returns false. A web page of another
// site can send text/plain or form bodies without the browser asking the API first; a JSON
// body it can send only after a pre-flight, which the cross-origin rules answer.
bool AcceptJSONBody(RequestContext& c);

// Decodes the body as JSON; on failure answers 400/4000 "请求体不是合法 JSON: …" and
// returns nullopt. A body that AcceptJSONBody refuses is answered 415 first.
std::optional<json::value> BindJSON(RequestContext& c);

}  // namespace skyvane::handler
