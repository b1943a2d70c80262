// Internal to the HTTP client: one request run on a curl multi/easy pair in the calling thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.hpp"

namespace skyvane::net {

struct CurlHandles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Everything a transfer needs besides the handles and the callbacks.
struct TransferPlan {
  const ClientRequest* req = nullptr;
  std::string error_prefix;  // `Get "url": `
  bool follow = true;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total{0};
  std::chrono::milliseconds header_wait{0};
  std::optional<std::string> proxy;
  CURLSH* share = nullptr;
  long receive_buffer_bytes = 0;
  bool public_only = false;             // ClientOptions::public_destinations_only
  std::chrono::milliseconds read_timeout{0};  // 0: none
};

// Runs the transfer to its end; the easy handle is detached from the multi handle on return.
Result<ClientStreamResult> RunTransfer(const Context& ctx, CurlHandles h, const TransferPlan& plan,
                                       const HeadFunc& on_headers, const DataFunc& on_data);

}  // namespace skyvane::net
