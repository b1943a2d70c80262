// Environment overrides for the Douyin live client, so that a test run of the whole program
// (in process or as the real executable) can point it at local fakes:
//   SKYVANE_DOUYIN_WEB_ORIGIN   web API origin (default https://live.douyin.com)
//   SKYVANE_DOUYIN_PUSH_URL     push WebSocket endpoint
//   SKYVANE_TIKHUB_ORIGIN       TikHub API origin
//   SKYVANE_DOUYIN_RETRY_MS     reconnect delay of the danmaku source in milliseconds
#pragma once

#include "service/douyin_live_service.hpp"

namespace skyvane::router {

service::DouyinLiveOptions DouyinLiveOptionsFromEnv();

}  // namespace skyvane::router
