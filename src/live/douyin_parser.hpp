// Douyin rooms: the bridge first; when it fails for any reason but the caller's context
// ending, the public room page. Share texts, short links, reflow pages and the live paths of
// www.douyin.com are first brought to the room's address on the live site.
#pragma once

#include <string>
#include <string_view>

#include "live/bridge_calls.hpp"
#include "live/douyin_link.hpp"
#include "live/douyin_ssr.hpp"
#include "live/parser.hpp"

namespace skyvane::live {

// The bridge's quality word for a tag ("origin", "uhd", …); empty means no preference.
std::string_view douyinBridgeQuality(std::string_view tag);

class DouyinParser : public Parser {
 public:
  explicit DouyinParser(BridgeCaller call = DefaultBridgeCaller(), douyinSSRParser ssr = douyinSSRParser(),
                        douyinLinkResolver links = douyinLinkResolver())
      : call_(std::move(call)), ssr_(std::move(ssr)), links_(std::move(links)) {}

  Result<RoomInfo> GetRoomInfo(const Context& ctx, std::string_view url, std::string_view cookie) const override;
  Result<StreamInfo> GetStreamURL(const Context& ctx, std::string_view url, std::string_view quality,
                                  std::string_view cookie) const override;
  bool Match(std::string_view url) const override { return ssr_.Match(url) || matchDouyinLiveLink(url); }
  std::string Platform() const override { return "douyin"; }

 private:
  // The room's address on the live site: a plain room address as given, any other form
  // resolved to https://live.douyin.com/<web_rid>.
  Result<std::string> roomAddress(const Context& ctx, std::string_view url) const;
  // The numeric room id of the address, or the one the bridge resolves it to.
  Result<std::string> bridgeRoomID(const Context& ctx, std::string_view url, std::string_view cookie) const;
  Result<RoomInfo> bridgeRoomInfo(const Context& ctx, std::string_view url, std::string_view cookie) const;
  Result<StreamInfo> bridgeStreamURL(const Context& ctx, std::string_view url, std::string_view quality,
                                     std::string_view cookie) const;

  BridgeCaller call_;
  douyinSSRParser ssr_;
  douyinLinkResolver links_;
};

}  // namespace skyvane::live
