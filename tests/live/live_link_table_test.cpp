// Room addresses of the resolver-library platforms as users paste them, along the road the
// live parse route takes: the registry picks the parser, the address is rewritten for the
// library, and the library's module for that host takes the room id from it. Each table also
// lists addresses that must reach no room.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "live/platform_parsers.hpp"
#include "live/registry.hpp"
#include "live/room_url.hpp"
#include "sites/builtin.hpp"

using namespace skyvane;
using namespace skyvane::live;

namespace {

struct Row {
  std::string address;
  std::string room;  // the room id the library's module takes; empty: no room
};

const std::map<std::string, std::vector<Row>>& LiveTables() {
  static const std::map<std::string, std::vector<Row>> kTables = {
      {"douyu",
       {{"https://www.douyu.com/9999", "9999"},
        {"https://www.douyu.com/9999?dyshid=0-1&dyshci=181", "9999"},
        {"https://m.douyu.com/9999", "9999"},
        {"https://www.douyu.com/topic/KPL2024?rid=288016&dyshid=1", "288016"},
        {"https://www.douyu.com/topic/s14?rid=%20288016%20", "288016"},
        {"https://www.douyu.com/topic/11270", "topic/11270"},  // room number read from the page
        {"https://www.douyu.com/lpl", "lpl"},                  // named room: read from the page
        {"https://douyu.com/lpl/", "lpl"},
        {"https://www.douyutv.com/9999", "9999"},
        {"http://douyutv.com/lpl", "lpl"},
        {"https://www.douyu.com/", ""},
        {"https://www.douyu.com/topic/s14", ""},
        {"https://www.douyu.com/directory/all", ""},
        {"https://www.douyu.com/g_LOL", ""}}},
      {"hongdoufm",
       {{"https://www.hongdoufm.com/room/12345", "12345"},
        {"https://www.hongdoufm.com/PcLive/index/detail?id=12345&_specific_parameter=x", "12345"},
        {"https://live.kilakila.cn/PcLive/index/detail?id=12345", "12345"},
        {"https://live.kilakila.cn/12345", "12345"},
        {"https://www.hongdoufm.com/PcLive/index/detail?id=abc", ""},
        {"https://www.hongdoufm.com/", ""}}},
      {"bilibili",
       {{"https://live.bilibili.com/21452505", "21452505"},
        {"https://live.bilibili.com/h5/21452505?broadcast_type=0", "21452505"},
        {"https://live.bilibili.com/blanc/21452505/", "21452505"},
        {"https://live.bilibili.com/", ""}}},
      {"huya",
       {{"https://www.huya.com/660000", "660000"},
        {"https://m.huya.com/660000?from=share", "660000"},
        {"https://huya.com/kaerlol", "kaerlol"},
        {"https://www.huya.com/g/lol", ""}}},
      {"acfun", {{"https://live.acfun.cn/live/378269?from=share", "378269"}, {"https://live.acfun.cn/", ""}}},
      {"yy",
       {{"https://www.yy.com/22490906/22490906", "22490906"},
        {"https://wap.yy.com/mobileweb/22490906/22490906", "22490906"},
        {"https://www.yy.com/", ""}}},
      {"missevan", {{"https://fm.missevan.com/live/868895/?x=1", "868895"}, {"https://fm.missevan.com/", ""}}},
  };
  return kTables;
}

const sites::SiteModule* ModuleNamed(std::string_view name) {
  for (const auto& m : sites::BuiltinSites())
    if (m.name == name) return &m;
  return nullptr;
}

TEST(LiveLinkTable, AddressesReachTheirRooms) {
  Registry r;
  RegisterBuiltinParsers(r);
  for (const auto& [platform, rows] : LiveTables()) {
    const sites::SiteModule* module = ModuleNamed(platform);
    ASSERT_NE(module, nullptr) << platform;
    for (const auto& row : rows) {
      auto parser = r.Match(row.address);
      ASSERT_TRUE(parser) << row.address;
      EXPECT_EQ((*parser)->Platform(), platform) << row.address;
      auto url = normalizeRoomURL(platform, row.address);
      ASSERT_TRUE(url) << row.address << ": " << url.error().Text();
      EXPECT_EQ(module->room_id(*url).value_or(""), row.room) << row.address << " → " << url->buffer();
    }
  }
}

}  // namespace
