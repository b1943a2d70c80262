#include "sites/builtin.hpp"

#include <mutex>

#include "sites/acfun.hpp"
#include "sites/bilibili.hpp"
#include "sites/douyu.hpp"
#include "sites/hongdoufm.hpp"
#include "sites/huya.hpp"
#include "sites/missevan.hpp"
#include "sites/yy.hpp"

namespace skyvane::sites {

const std::vector<SiteModule>& BuiltinSites() {
  static const std::vector<SiteModule> kSites = {
      {bilibili::kName, {bilibili::kHost}, &bilibili::RoomID, bilibili::Factory()},
      {douyu::kName, {douyu::kHost, douyu::kLegacyHost}, &douyu::RoomID, douyu::Factory()},
      {huya::kName, {huya::kHost}, &huya::RoomID, huya::Factory()},
      {acfun::kName, {acfun::kHost}, &acfun::RoomID, acfun::Factory()},
      {yy::kName, {yy::kHost}, &yy::RoomID, yy::Factory()},
      {missevan::kName, {missevan::kHost}, &missevan::RoomID, missevan::Factory()},
      {hongdoufm::kName, {hongdoufm::kHost, hongdoufm::kKilakilaHost}, &hongdoufm::RoomID, hongdoufm::Factory()},
  };
  return kSites;
}

// Called explicitly rather than from static initialisers, which a static library's link may drop.
void RegisterBuiltinSites() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& site : BuiltinSites())
      for (auto host : site.hosts) RegisterSite(std::string(host), site.factory);
  });
}

}  // namespace skyvane::sites
