#include "live/site_adapter.hpp"

#include "core/strings.hpp"
#include "live/room_url.hpp"
#include "live/stream_pick.hpp"

namespace skyvane::live {

namespace {

// Closes the live object however the operation ends.
struct LiveCloser {
  sites::Live* live;
  ~LiveCloser() { live->Close(); }
};

void SetHeader(std::map<std::string, std::string>& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& kv) { return EqualFoldASCII(kv.first, name); });
  headers[name] = value;
}

}  // namespace

Result<sites::Info> latestInfo(sites::Live& live) {
  if (auto cached = live.CachedInfo()) return *cached;
  return live.GetInfo();
}

bool siteAdapter::Match(std::string_view url) const {
  if (url.find(matchKey_) != std::string_view::npos) return true;
  for (const auto& also : matchAlso_) {
    if (url.find(also) != std::string_view::npos) return true;
  }
  return false;
}

Result<std::unique_ptr<sites::Live>> siteAdapter::build(const Context& ctx, const boost::urls::url& room,
                                                        std::string_view cookie) const {
  sites::LiveOptions opts;
  // A blank cookie means none; a real one is passed as the caller wrote it.
  if (!TrimSpace(cookie).empty()) opts.cookie = std::string(cookie);
  opts.cache = std::make_shared<sites::Cache>(8);
  return sites::NewLive(ctx, room, std::move(opts));
}

Error siteAdapter::initializingError(const sites::Info& info, std::string_view url) const {
  return Errorf("{} 房间初始化失败（{}）: {}", platform_, info.LastError.empty() ? "风控拦截或页面结构变更" : info.LastError,
                url);
}

Result<RoomInfo> siteAdapter::GetRoomInfo(const Context& ctx, std::string_view url, std::string_view cookie) const {
  auto room = normalizeRoomURL(platform_, url);
  if (!room) return Fail(room.error());
  auto live = build(ctx, *room, cookie);
  if (!live) return Fail(Error::WrapPrefix(platform_ + " 初始化失败: ", live.error()));
  LiveCloser closer{live->get()};

  auto info = latestInfo(**live);
  if (!info) return Fail(Error::WrapPrefix(platform_ + " 获取房间信息失败: ", info.error()));
  if (info->Initializing) return Fail(initializingError(*info, url));
  return RoomInfo{info->HostName, info->RoomName, info->Status, false, ""};
}

Result<StreamInfo> siteAdapter::GetStreamURL(const Context& ctx, std::string_view url, std::string_view,
                                             std::string_view cookie) const {
  auto room = normalizeRoomURL(platform_, url);
  if (!room) return Fail(room.error());
  auto live = build(ctx, *room, cookie);
  if (!live) return Fail(Error::WrapPrefix(platform_ + " 初始化失败: ", live.error()));
  LiveCloser closer{live->get()};

  auto picked = pickFLVStream(**live);
  if (!picked) return Fail(Error::WrapPrefix(platform_ + " 获取直播流地址失败: ", picked.error()));
  if (picked->url.empty()) {
    auto info = latestInfo(**live);
    if (!info || !info->Initializing) {
      return Fail(Errorf("{} 未返回可用的直播流地址（主播未开播或触发风控）", platform_));
    }
    return Fail(initializingError(*info, url));
  }

  StreamInfo s;
  s.RecordURL = picked->url;
  s.FlvURL = picked->url;
  s.Quality = "OD";
  s.Headers["User-Agent"] = std::string(kBrowserUserAgent);
  s.Headers["Referer"] = referer_;
  for (const auto& [name, value] : picked->headers) {
    if (!TrimSpace(value).empty()) SetHeader(s.Headers, name, value);
  }
  return s;
}

}  // namespace skyvane::live
