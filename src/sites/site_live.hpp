// What every site module's Live object shares: the caller's context, the room URL and id, the
// cache, the module's HTTP helper (carrying the caller's cookie), and the last room information it learnt (CachedInfo).
// Modules implement FetchInfo and at least one of the two stream operations; GetStreamUrls
// defaults to the addresses of GetStreamInfos.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "sites/site.hpp"
#include "sites/site_http.hpp"

namespace skyvane::sites {

// "<site> 无法从地址中识别直播间: <url>" — a factory's answer for a URL it cannot use.
Error RoomURLError(std::string_view site, const boost::urls::url_view& room);

// An address taken from a platform answer; nullopt when it is not an absolute URL.
std::optional<boost::urls::url> ParseStreamURL(std::string_view text);

// The addresses of stream descriptions, in order.
std::vector<boost::urls::url> UrlsOf(const std::vector<StreamUrlInfo>& infos);

class SiteLive : public Live {
 public:
  Result<Info> GetInfo() final;
  std::optional<Info> CachedInfo() override { return last_info_; }
  Result<std::vector<StreamUrlInfo>> GetStreamInfos() override { return Fail(ErrNotImplemented); }
  Result<std::vector<boost::urls::url>> GetStreamUrls() override;

 protected:
  SiteLive(std::string_view site, const Context& ctx, const boost::urls::url& room, std::string room_id,
           LiveOptions opts, std::string referer);

  virtual Result<Info> FetchInfo() = 0;
  // Room information learnt on the way (for example from a stream answer).
  void RememberInfo(const Info& info) { last_info_ = info; }

  // A request whose answer is not essential: a failure gives empty text, unless the caller's
  // context has ended (that error always passes through).
  Result<std::string> GetOptional(std::string url) const;

  const std::string& Site() const { return site_; }
  const Context& Ctx() const { return ctx_; }
  const boost::urls::url& RoomURL() const { return room_; }
  const std::string& RoomID() const { return room_id_; }
  Cache& Store() { return *cache_; }
  const SiteHttp& Http() const { return http_; }

 private:
  std::string site_;
  Context ctx_;
  boost::urls::url room_;
  std::string room_id_;
  std::shared_ptr<Cache> cache_;
  SiteHttp http_;
  std::optional<Info> last_info_;
};

}  // namespace skyvane::sites
