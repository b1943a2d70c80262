// The handler's side of a response. Bodies are buffered and sent with a Content-Length when
// the handler returns; Flush() commits the head and switches to streaming (chunked unless a
// Content-Length was set), so long-lived responses reach the client as they are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace skyvane::net {

// What a connection offers the writer; implemented by the server's session.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Sends the status line and headers, followed by `body` in the same write.
  virtual bool SendHead(int status, const Headers& headers, bool chunked, std::string_view body) = 0;
  virtual bool SendBody(std::string_view data, bool chunked) = 0;
  virtual bool SendEnd(bool chunked) = 0;
  // False when the client cannot read chunked bodies: a streamed body then ends with the
  // connection.
  virtual bool ChunkedAllowed() const { return true; }
};

class ResponseWriter {
 public:
  ResponseWriter(ResponseSink* sink, bool head_request) : sink_(sink), head_request_(head_request) {}

  Headers& Header() { return headers_; }
  // Records the status; ignored once the head has been sent.
  void WriteHeader(int status);
  int Status() const { return status_; }

  // False once the client can no longer be written to.
  bool Write(std::string_view data);
  // Sends the head and any buffered body now; later writes go straight to the client.
  bool Flush();

  // Body bytes the handler wrote (what the client was sent as payload).
  std::int64_t Size() const { return size_; }
  bool Committed() const { return committed_; }
  bool Broken() const { return broken_; }

  // Drops what the handler buffered so far (before the head is sent).
  void DiscardBody() {
    buffer_.clear();
    headers_.Del("Content-Type");
  }

  // The body could not be completed as announced: the connection must not be reused.
  void Abandon() { broken_ = true; }

  // Called by the server once the handler chain has returned; false when the connection
  // cannot carry another request.
  bool Complete();

 private:
  bool BodyAllowed() const;
  // The part of `data` that still fits the announced Content-Length; marks the writer broken
  // when some of it does not.
  std::string_view ClipToDeclared(std::string_view data);

  ResponseSink* sink_;
  bool head_request_;
  Headers headers_;
  int status_ = 200;
  std::string buffer_;
  std::int64_t size_ = 0;
  bool committed_ = false;
  bool chunked_ = false;
  bool close_delimited_ = false;
  std::optional<std::int64_t> declared_;  // Content-Length of a flushed body
  std::int64_t sent_ = 0;                 // body bytes sent so far
  bool broken_ = false;
};

}  // namespace skyvane::net
