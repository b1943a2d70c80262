// Everything a handler sees of one request: the request, the response writer, path
// parameters, a key/value store shared along the middleware chain, and the chain itself.
// No server-library types leak through here, so handlers are testable without sockets.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/beneath.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "net/http_types.hpp"
#include "net/response_writer.hpp"

namespace skyvane::net {

class RequestContext;
class WebSocket;
using HandlerFunc = std::function<void(RequestContext&)>;
using HandlersChain = std::vector<HandlerFunc>;

struct Request {
  std::string method;
  std::string target;    // request URI as sent: path and query
  std::string path;      // decoded path
  std::string raw_query;
  Headers headers;
  std::string body;
  std::optional<std::uint64_t> content_length;  // as declared by the client
  std::string remote_ip;
};

// Hands the raw connection over to a protocol upgrade; implemented by the server.
class ConnectionHandover {
 public:
  virtual ~ConnectionHandover() = default;
  // Returns the socket descriptor (the server stops using it) and any bytes already read past
  // the request; -1 when no connection can be handed over.
  virtual int ReleaseSocket(std::string& leftover) = 0;
};

// Reads the request body when it is first needed; implemented by the server. The filters in
// front of a route's handler run on the head alone, so one that refuses the request (the
// token check) answers before any of the body is read.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the whole body into `body`: 0 when done, else the status to answer (400, 413), or
  // -1 when the client has gone.
  virtual int ReadBody(std::string& body) = 0;
};

class RequestContext {
 public:
  // Without a `body` source the request's body is taken as complete.
  RequestContext(Request req, ResponseSink* sink, ConnectionHandover* handover, Context ctx,
                 BodySource* body = nullptr);

  // Request
  const Request& Req() const { return req_; }
  std::string_view Method() const { return req_.method; }
  std::string_view Path() const { return req_.path; }
  std::string_view RequestURI() const { return req_.target; }
  std::string_view Header(std::string_view name) const { return req_.headers.Get(name); }
  // Reads the body on first use (the engine reads it before the route's handler runs).
  const std::string& Body() const;
  // Reads the body now if it has not been; false when that failed: the answer is then set
  // (400, 413) or the connection abandoned (the client left).
  bool ReadBody();
  // First value of a query parameter, empty when absent.
  std::string Query(std::string_view key) const;
  std::optional<std::string> QueryOpt(std::string_view key) const;
  // Client address, preferring X-Forwarded-For and X-Real-IP over the peer address.
  std::string ClientIP() const;
  std::string Param(std::string_view name) const;
  // The matched route pattern (e.g. "/api/v1/logs/:id"), empty when no route matched.
  const std::string& FullPath() const { return full_path_; }
  // Ends when the client goes away or the server shuts down.
  const Context& Ctx() const { return ctx_; }

  // Key/value store shared along the chain
  void Set(const std::string& key, std::any value) { store_[key] = std::move(value); }
  const std::any* Get(const std::string& key) const;
  std::string GetString(const std::string& key) const;

  // Chain control
  void Next();
  void Abort() { index_ = kAbortIndex; }
  bool IsAborted() const { return index_ >= kAbortIndex; }

  // Response
  ResponseWriter& Writer() { return writer_; }
  void SetHeader(std::string_view name, std::string value) { writer_.Header().Set(name, std::move(value)); }
  void Data(int status, std::string_view content_type, std::string_view body);
  void JSON(int status, const json::value& v);
  void String(int status, std::string_view text);
  void AbortWithStatus(int status);
  // Serves a file with Range, If-Modified-Since and If-None-Match support; `download_name`
  // non-empty sends it as an attachment.
  void File(const std::filesystem::path& path, std::string_view download_name = {});
  // The same for a file the caller has opened (and checked) already: what is served is what
  // was opened, whatever happened to its name since. `name` gives the default content type.
  void File(FileDesc file, const std::filesystem::path& name, std::string_view download_name = {});

  // Upgrades to WebSocket when the request asks for it and `origin_ok` accepts its Origin
  // header; otherwise answers 400/403 itself and returns an error.
  Result<std::unique_ptr<WebSocket>> UpgradeWebSocket(const std::function<bool(std::string_view)>& origin_ok);

  // Used by the engine
  void SetRoute(std::string full_path, std::vector<std::pair<std::string, std::string>> params,
                const HandlersChain* chain);

 private:
  static constexpr std::size_t kAbortIndex = SIZE_MAX / 2;

  Request req_;
  ResponseWriter writer_;
  ConnectionHandover* handover_;
  BodySource* body_source_;  // until the body has been read
  bool body_failed_ = false;
  Context ctx_;
  std::string full_path_;
  std::vector<std::pair<std::string, std::string>> params_;
  const HandlersChain* chain_ = nullptr;
  std::size_t index_ = 0;
  std::map<std::string, std::any, std::less<>> store_;
  mutable std::optional<QueryParams> query_;
};

}  // namespace skyvane::net
