// The media download and stream proxy: fetches a media address on the server side (with
// the headers hosting services expect) and passes the bytes through, as an attachment
// (/api/v1/download) or inline with byte ranges (/api/v1/stream).
#pragma once

#include <memory>

#include "net/http_client.hpp"
#include "net/request_context.hpp"

namespace skyvane::handler {

class DownloadHandler {
 public:
  // `client`: shared by all transfers; no overall time limit.
  explicit DownloadHandler(std::shared_ptr<const net::HttpClient> client) : client_(std::move(client)) {}
  // The client the program uses: proxy from the environment, at most 30 s to wait for
  // response headers, redirects followed, and (unless `allow_private`) only public
  // destinations: the caller names the address, so it must not reach this machine or its
  // network through us.
  static std::shared_ptr<const net::HttpClient> NewClient(bool allow_private = false);

  void Download(net::RequestContext& c);
  void Stream(net::RequestContext& c);

 private:
  void doProxy(net::RequestContext& c, bool stream);

  std::shared_ptr<const net::HttpClient> client_;
};

}  // namespace skyvane::handler
