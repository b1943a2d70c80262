// Where the Douyin live client connects and how it paces itself. The defaults are Douyin's
// public hosts; tests point every base at fakes on 127.0.0.1 (ws:// for the push server).
#pragma once

#include <chrono>
#include <string>

namespace skyvane::danmaku::douyin {

struct ClientOptions {
  // Origin of the web API and room pages (room status lives under /webcast/room/web/enter/).
  std::string web_origin = "https://live.douyin.com";
  // The push WebSocket endpoint; the signed query string is appended.
  std::string push_url = "wss://webcast100-ws-web-lq.douyin.com/webcast/im/push/v2/";
  // TikHub's API origin and signing path (used only with a key).
  std::string tikhub_origin = "https://api.tikhub.io";
  std::string tikhub_sign_path = "/api/v1/douyin/web/generate_wss_xb_signature";
  std::chrono::milliseconds heartbeat_interval{10000};
  std::chrono::milliseconds http_timeout{15000};
  std::chrono::milliseconds dial_timeout{15000};
};

}  // namespace skyvane::danmaku::douyin
