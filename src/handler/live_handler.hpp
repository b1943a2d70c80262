// The live routes: the platform list, room parsing, and the FLV stream proxy through which
// the web interface plays a room.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "handler/danmaku_stream_deps.hpp"
#include "live/live_service.hpp"
#include "net/http_client.hpp"
#include "net/request_context.hpp"

namespace skyvane::service {
class DouyinLiveService;
}

namespace skyvane::handler {

class LiveHandler {
 public:
  // `stream_client` serves the stream proxy only: environment proxy, a 30-second wait for
  // the stream host's headers, no overall limit.
  LiveHandler(const live::LiveService* live, net::HttpClient stream_client,
              const service::DouyinLiveService* douyin = nullptr)
      : live_(live), streamClient_(std::move(stream_client)), douyin_(douyin) {}

  // The client the router gives the handler.
  static net::HttpClient NewStreamClient();

  void Platforms(net::RequestContext& c);
  void Parse(net::RequestContext& c);
  void Stream(net::RequestContext& c);
  // GET /live/douyin/status?room=  (live_douyin_status.cpp)
  void DouyinStatus(net::RequestContext& c);

  // The live danmaku WebSocket (live_danmaku_stream.cpp) and what it runs on.
  void SetDanmakuStream(DanmakuStreamDeps deps) { danmaku_ = std::move(deps); }
  void Danmaku(net::RequestContext& c);

 private:
  // The `quality` parameter: trimmed when present (even empty), "OD" when absent.
  static std::string qualityParam(const net::RequestContext& c);

  const live::LiveService* live_;
  net::HttpClient streamClient_;
  DanmakuStreamDeps danmaku_;
  const service::DouyinLiveService* douyin_;
};

// Answers a danmaku archive error: missing or illegal files 404/4040, a bad type filter
// 400/4000, anything else 500/5000 with its text.
void failDanmaku(net::RequestContext& c, const Error& err);
// Comma-separated values, trimmed, empty ones dropped.
std::vector<std::string> splitCSV(std::string_view text);
// The trimmed text as a decimal integer (optional sign), 0 when it is not one.
std::int64_t atoiOrZero(std::string_view text);

}  // namespace skyvane::handler
