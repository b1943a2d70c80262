// The values Douyin's web player sends with its live chat and room calls, kept in one place
// because Douyin moves them now and then. Source: the parameter sets sent by the most recently
// maintained public web clients (2026-07/08); older clients sent 1.0.14-beta.0 as the SDK
// version. None of them could be checked against Douyin itself from here.
#pragma once

#include <string_view>

namespace skyvane::danmaku::douyin::web {

inline constexpr std::string_view kAid = "6383";
inline constexpr std::string_view kVersionCode = "180800";
inline constexpr std::string_view kSdkVersion = "1.0.15";
inline constexpr std::string_view kUpdateVersionCode = "1.0.15";
inline constexpr std::string_view kOrigin = "https://live.douyin.com";
inline constexpr std::string_view kReferer = "https://live.douyin.com/";
// Push hosts seen in use: webcast100-ws-web-{lq,hl,lf}.douyin.com.
inline constexpr std::string_view kPushURL = "wss://webcast100-ws-web-lq.douyin.com/webcast/im/push/v2/";

// The User-Agent without its "Mozilla/" prefix: what the player sends as browser_version.
constexpr std::string_view BrowserVersion(std::string_view user_agent) {
  constexpr std::string_view prefix = "Mozilla/";
  return user_agent.starts_with(prefix) ? user_agent.substr(prefix.size()) : user_agent;
}

}  // namespace skyvane::danmaku::douyin::web
