#include "live/douyin_parser.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "live/hosts.hpp"

namespace skyvane::live {

namespace {

bool IsDecimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view douyinBridgeQuality(std::string_view tag) {
  if (tag == "OD" || tag == "BD") return "origin";
  if (tag == "UHD") return "uhd";
  if (tag == "HD") return "hd";
  if (tag == "SD") return "sd";
  if (tag == "LD") return "ld";
  return "";
}

Result<std::string> DouyinParser::roomAddress(const Context& ctx, std::string_view url) const {
  auto link = classifyDouyinLink(url);
  if (!link) return Fail(link.error());
  std::string_view given = TrimSpace(url);
  // The bridge resolves non-numeric ids of room addresses itself, from the address as given.
  if (link->kind == douyinLink::Kind::WebRid &&
      (given.starts_with("https://live.douyin.com/") || given.starts_with("http://live.douyin.com/"))) {
    return std::string(given);
  }
  auto rid = links_.webRid(ctx, url);
  if (!rid) return Fail(rid.error());
  return std::string(hosts::kDouyinLiveRoot) + *rid;
}

Result<std::string> DouyinParser::bridgeRoomID(const Context& ctx, std::string_view url,
                                               std::string_view cookie) const {
  std::string id = extractRoomID(url);
  if (IsDecimal(id)) return id;
  auto r = bridgeResolve(call_, ctx, "douyin", url, cookie);
  if (!r) return Fail(r.error());
  if (r->id.empty()) return Fail(Error::New("Ferrolink 未能解析直播间地址"));
  return r->id;
}

Result<RoomInfo> DouyinParser::bridgeRoomInfo(const Context& ctx, std::string_view url,
                                              std::string_view cookie) const {
  auto id = bridgeRoomID(ctx, url, cookie);
  if (!id) return Fail(id.error());
  auto info = bridgeInfo(call_, ctx, "douyin", *id, cookie);
  if (!info) return Fail(info.error());
  return RoomInfo{info->owner, info->title, info->living, false, info->cover.empty() ? info->avatar : info->cover};
}

Result<StreamInfo> DouyinParser::bridgeStreamURL(const Context& ctx, std::string_view url, std::string_view quality,
                                                 std::string_view cookie) const {
  auto id = bridgeRoomID(ctx, url, cookie);
  if (!id) return Fail(id.error());
  std::string tag = normalizeQuality(quality);
  auto st = bridgeStream(call_, ctx, "douyin", *id, cookie, json::value(douyinBridgeQuality(tag)));
  if (!st) return Fail(st.error());
  if (st->url.empty()) return Fail(Error::New("Ferrolink 返回空流地址"));
  StreamInfo s;
  s.RecordURL = st->url;
  s.FlvURL = st->url;
  s.Quality = tag.empty() ? "OD" : tag;
  s.Headers["User-Agent"] = std::string(kBrowserUserAgent);
  s.Headers["Referer"] = std::string(hosts::kDouyinLiveRoot) + *id;
  if (!cookie.empty()) s.Headers["Cookie"] = std::string(cookie);
  return s;
}

Result<RoomInfo> DouyinParser::GetRoomInfo(const Context& ctx, std::string_view given,
                                           std::string_view cookie) const {
  auto address = roomAddress(ctx, given);
  if (!address) return Fail(address.error());
  const std::string_view url = *address;
  auto r = bridgeRoomInfo(ctx, url, cookie);
  if (r) return r;
  if (shouldSkipFallback(r.error())) return r;
  log::Printf("douyin: Ferrolink 解析房间信息失败，降级 SSR: {}", r.error());
  return ssr_.GetRoomInfo(ctx, url, cookie);
}

Result<StreamInfo> DouyinParser::GetStreamURL(const Context& ctx, std::string_view given, std::string_view quality,
                                              std::string_view cookie) const {
  auto address = roomAddress(ctx, given);
  if (!address) return Fail(address.error());
  const std::string_view url = *address;
  auto r = bridgeStreamURL(ctx, url, quality, cookie);
  if (r) return r;
  if (shouldSkipFallback(r.error())) return r;
  log::Printf("douyin: Ferrolink 取流失败，降级 SSR: {}", r.error());
  return ssr_.GetStreamURL(ctx, url, quality, cookie);
}

}  // namespace skyvane::live
