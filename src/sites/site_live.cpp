#include "sites/site_live.hpp"

#include <fmt/format.h>

namespace skyvane::sites {

Error RoomURLError(std::string_view site, const boost::urls::url_view& room) {
  return Errorf("{} 无法从地址中识别直播间: {}", site, room.buffer());
}

std::optional<boost::urls::url> ParseStreamURL(std::string_view text) {
  auto u = boost::urls::parse_uri(text);
  if (!u || u->host().empty()) return std::nullopt;
  return boost::urls::url(*u);
}

std::vector<boost::urls::url> UrlsOf(const std::vector<StreamUrlInfo>& infos) {
  std::vector<boost::urls::url> out;
  out.reserve(infos.size());
  for (const auto& i : infos) out.push_back(i.Url);
  return out;
}

SiteLive::SiteLive(std::string_view site, const Context& ctx, const boost::urls::url& room, std::string room_id,
                   LiveOptions opts, std::string referer)
    : site_(site),
      ctx_(ctx),
      room_(room),
      room_id_(std::move(room_id)),
      cache_(opts.cache ? std::move(opts.cache) : std::make_shared<Cache>()),
      http_(std::string(site), std::move(opts.cookie), std::move(referer)) {}

Result<Info> SiteLive::GetInfo() {
  auto info = FetchInfo();
  if (info) last_info_ = *info;
  return info;
}

Result<std::string> SiteLive::GetOptional(std::string url) const {
  auto body = http_.Get(ctx_, std::move(url));
  if (body || !ctx_.Done()) return std::move(body).value_or(std::string());
  return body;
}

Result<std::vector<boost::urls::url>> SiteLive::GetStreamUrls() {
  auto infos = GetStreamInfos();
  if (!infos) return Fail(infos.error());
  return UrlsOf(*infos);
}

}  // namespace skyvane::sites
