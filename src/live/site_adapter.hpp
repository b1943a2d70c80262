// Rooms resolved through our resolver library (src/sites): a live object per call, room
// information from it, and an FLV stream picked from its answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "live/parser.hpp"
#include "sites/site.hpp"

namespace skyvane::live {

class siteAdapter : public Parser {
 public:
  siteAdapter(std::string platform, std::string matchKey, std::string referer, std::vector<std::string> matchAlso = {})
      : platform_(std::move(platform)),
        matchKey_(std::move(matchKey)),
        referer_(std::move(referer)),
        matchAlso_(std::move(matchAlso)) {}

  Result<RoomInfo> GetRoomInfo(const Context& ctx, std::string_view url, std::string_view cookie) const override;
  Result<StreamInfo> GetStreamURL(const Context& ctx, std::string_view url, std::string_view quality,
                                  std::string_view cookie) const override;
  bool Match(std::string_view url) const override;
  std::string Platform() const override { return platform_; }
  const std::string& referer() const { return referer_; }

 private:
  // Creates the live object for this call, carrying the caller's cookie.
  Result<std::unique_ptr<sites::Live>> build(const Context& ctx, const boost::urls::url& room,
                                             std::string_view cookie) const;
  Error initializingError(const sites::Info& info, std::string_view url) const;

  std::string platform_;
  std::string matchKey_;
  std::string referer_;
  std::vector<std::string> matchAlso_;
};

// Room information the live object already holds, else a fresh request.
Result<sites::Info> latestInfo(sites::Live& live);

}  // namespace skyvane::live
