// Room-address tables: for every built-in module the addresses it must accept (with the room
// id it must take from them) and those it must refuse; every address of every table is also
// offered to every other module, which must refuse it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/url.hpp>

#include "sites/builtin.hpp"
#include "sites/site.hpp"

using namespace skyvane;
using namespace skyvane::sites;

namespace {

struct SiteUrlTable {
  std::vector<std::pair<std::string, std::string>> match;  // address → room id
  std::vector<std::string> no_match;
};

const std::map<std::string, SiteUrlTable, std::less<>>& SiteTables() {
  static const std::map<std::string, SiteUrlTable, std::less<>> kTables = {
      {"bilibili",
       {{{"https://live.bilibili.com/21452505", "21452505"},
         {"https://live.bilibili.com/6?spm_id_from=333.1007", "6"},
         {"http://live.bilibili.com/h5/21452505", "21452505"},
         {"https://live.bilibili.com/blanc/21452505/", "21452505"}},
        {"https://live.bilibili.com/", "https://live.bilibili.com/p/eden/area-tags?parentAreaId=2",
         "https://www.bilibili.com/video/BV1xx411c7mD", "https://space.bilibili.com/21452505",
         "https://live.bilibili.com/21452505abc"}}},
      {"douyu",
       {{{"https://www.douyu.com/9999", "9999"},
         {"https://douyu.com/9999/", "9999"},
         {"https://m.douyu.com/9999", "9999"},
         {"https://www.douyu.com/topic/s14?rid=288016", "288016"},
         {"https://www.douyu.com/lpl", "lpl"},
         {"https://www.douyutv.com/9999", "9999"},
         {"https://douyutv.com/lpl?from=old", "lpl"},
         {"https://www.douyu.com/topic/11270", "topic/11270"},
         {"https://www.douyu.com/topic/s14?rid=288016&dyshid=1", "288016"}},
        {"https://www.douyu.com/", "https://www.douyu.com/directory/all", "https://www.douyu.com/g_LOL",
         "https://www.douyu.com/topic/s14", "https://v.douyu.com/show/abc123", "https://www.douyu.com.evil.cn/9999",
         "https://www.douyutv.com.evil.cn/9999", "https://www.douyu.com/topic/11270/x"}}},
      {"huya",
       {{{"https://www.huya.com/660000", "660000"},
         {"https://m.huya.com/660000?from=share", "660000"},
         {"https://huya.com/kaerlol", "kaerlol"}},
        {"https://www.huya.com/", "https://www.huya.com/g/lol", "https://www.huya.com/l",
         "https://v.huya.com/play/1234.html", "https://www.huya.com/video/u/123"}}},
      {"acfun",
       {{{"https://live.acfun.cn/live/378269", "378269"}, {"https://live.acfun.cn/live/378269?from=share", "378269"}},
        {"https://live.acfun.cn/", "https://www.acfun.cn/v/ac12345", "https://live.acfun.cn/rest/pc-direct/live/x",
         "https://www.acfun.cn/u/378269"}}},
      {"yy",
       {{{"https://www.yy.com/22490906", "22490906"},
         {"https://www.yy.com/22490906/22490906", "22490906"},
         {"https://yy.com/54880976?tempId=1", "54880976"},
         {"https://wap.yy.com/mobileweb/22490906/22490906", "22490906"}},
        {"https://www.yy.com/", "https://www.yy.com/music/", "https://www.yy.com/0", "https://www.yy.com/u/123",
         "https://www.yy.com/mobileweb/"}}},
      {"missevan",
       {{{"https://fm.missevan.com/live/868895", "868895"}, {"https://fm.missevan.com/live/868895/?x=1", "868895"}},
        {"https://fm.missevan.com/", "https://www.missevan.com/sound/player?id=1",
         "https://fm.missevan.com/live/abc"}}},
      {"hongdoufm",
       {{{"https://www.hongdoufm.com/room/12345", "12345"},
         {"https://hongdoufm.com/room/12345/", "12345"},
         {"https://live.kilakila.cn/room/12345", "12345"},
         {"https://www.hongdoufm.com/PcLive/index/detail?id=12345&_specific_parameter=x", "12345"}},
        {"https://www.hongdoufm.com/", "https://www.hongdoufm.com/abc", "https://live.kilakila.cn/zhubo/777",
         "https://www.hongdoufm.com/PcLive/index/detail?id=abc"}}},
  };
  return kTables;
}

// Addresses of platforms served elsewhere: no built-in module may claim them.
const std::vector<std::string> kForeignSite = {
    "https://live.douyin.com/123456789",
    "https://www.xiaohongshu.com/livestream/123",
    "https://www.example.com/9999",
    "https://live.kuaishou.com/u/abc",
};

std::optional<std::string> IdOf(const SiteModule& m, const std::string& address) {
  auto u = boost::urls::parse_uri(address);
  EXPECT_TRUE(u) << address;
  if (!u) return std::nullopt;
  return m.room_id(*u);
}

TEST(SitesUrlTable, EveryModuleHasATable) {
  for (const auto& m : BuiltinSites()) {
    auto it = SiteTables().find(m.name);
    ASSERT_NE(it, SiteTables().end()) << "no URL table for " << m.name;
    EXPECT_FALSE(it->second.match.empty()) << m.name;
    EXPECT_FALSE(it->second.no_match.empty()) << m.name;
  }
}

TEST(SitesUrlTable, ModulesAcceptAndRefuseTheirTables) {
  for (const auto& m : BuiltinSites()) {
    const auto& t = SiteTables().find(m.name)->second;
    for (const auto& [address, id] : t.match) EXPECT_EQ(IdOf(m, address), id) << m.name << " " << address;
    for (const auto& address : t.no_match) EXPECT_EQ(IdOf(m, address), std::nullopt) << m.name << " " << address;
  }
}

TEST(SitesUrlTable, NoAddressIsClaimedByTwoModules) {
  std::vector<std::pair<std::string, std::string>> all;  // owner ("" for none) → address
  for (const auto& [name, t] : SiteTables()) {
    for (const auto& [address, id] : t.match) all.emplace_back(name, address);
    for (const auto& address : t.no_match) all.emplace_back("", address);
  }
  for (const auto& address : kForeignSite) all.emplace_back("", address);
  for (const auto& [owner, address] : all) {
    std::set<std::string> claimed;
    for (const auto& m : BuiltinSites())
      if (IdOf(m, address)) claimed.insert(std::string(m.name));
    if (owner.empty()) {
      EXPECT_LE(claimed.size(), 1u) << address;
    } else {
      EXPECT_EQ(claimed, std::set<std::string>{owner}) << address;
    }
  }
}

TEST(SitesRegistry, BuiltinHostsCreateLiveObjectsWithoutNetwork) {
  RegisterBuiltinSites();
  RegisterBuiltinSites();  // idempotent
  for (const auto& [name, t] : SiteTables()) {
    for (const auto& [address, id] : t.match) {
      auto live = NewLive(Context::Background(), boost::urls::url(address), {.cache = std::make_shared<Cache>()});
      ASSERT_TRUE(live) << address << ": " << live.error().Text();
      (*live)->Close();
    }
  }
  auto unknown = NewLive(Context::Background(), boost::urls::url("https://www.example.com/1"), {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "不支持的直播平台地址: https://www.example.com/1");
  auto not_a_room = NewLive(Context::Background(), boost::urls::url("https://live.bilibili.com/"), {});
  ASSERT_FALSE(not_a_room);
  EXPECT_EQ(not_a_room.error().Text(), "bilibili 无法从地址中识别直播间: https://live.bilibili.com/");
}

}  // namespace
