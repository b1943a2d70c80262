#include "sites/hongdoufm.hpp"

#include <gtest/gtest.h>

#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

constexpr std::string_view kLive = R"({"h":{"code":200,"success":true,"msg":""},"b":{"roomIdStr":"12345",
  "uid":777,"title":"陪你聊天","status":4,"liveStartStr":"直播中",
  "flvPlayUrl":"https://pull.live.hongrenshuo.com.cn/hrs/12345.flv?auth_key=a",
  "hlsPlayUrl":"https://pull.live.hongrenshuo.com.cn/hrs/12345.m3u8?auth_key=b",
  "userInfo":{"id":777,"nickname":"主播庚"}}})";

TEST(SitesHongdoufm, ParsesLiveAndEndedRooms) {
  auto r = hongdoufm::ParseRoom(kLive);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->info.Status);
  EXPECT_EQ(r->info.HostName, "主播庚");
  EXPECT_EQ(r->info.RoomName, "陪你聊天");
  ASSERT_EQ(r->streams.size(), 2u);
  EXPECT_EQ(r->streams[0].Format, "flv");
  EXPECT_EQ(r->streams[0].HeadersForDownloader.at("Referer"), "https://live.kilakila.cn/");

  struct Case {
    std::string_view body;
    bool live;
  };
  Case cases[] = {
      {R"({"h":{"code":200},"b":{"status":2,"liveStartStr":"已结束"}})", false},
      {R"({"h":{"code":200},"b":{"liveStartStr":"直播中"}})", true},
      {R"({"h":{"code":"200"},"b":{"status":"4"}})", true},
  };
  for (const auto& c : cases) {
    auto got = hongdoufm::ParseRoom(c.body);
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(got->info.Status, c.live) << c.body;
  }

  auto refused = hongdoufm::ParseRoom(R"({"h":{"code":5966,"success":false,"msg":"直播已结束"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "hongdoufm getRoomInfo: 接口返回错误 (code 5966): 直播已结束");
  auto broken = hongdoufm::ParseRoom(R"({"h":{"code":200}})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "hongdoufm getRoomInfo: 缺少字段 b");
}

TEST(SitesHongdoufm, EndToEndAgainstFakeApi) {
  FakePlatform api;
  api.Route("/LiveRoom/getRoomInfo", std::string(kLive));
  auto live = hongdoufm::Factory({.api = api.URL()})(
      Context::Background(), boost::urls::url("https://www.hongdoufm.com/room/12345"), {.cookie = "sid=1", .cache = std::make_shared<Cache>()});
  ASSERT_TRUE(live) << live.error().Text();
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_TRUE(info->Status);
  auto urls = (*live)->GetStreamUrls();
  ASSERT_TRUE(urls) << urls.error().Text();
  ASSERT_EQ(urls->size(), 2u);
  EXPECT_EQ((*urls)[0].buffer(), "https://pull.live.hongrenshuo.com.cn/hrs/12345.flv?auth_key=a");
  ASSERT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Query(api.Requests()[0]), "roomId"), "12345");
  EXPECT_EQ(api.Requests()[0].Header("Cookie"), "sid=1");
}

}  // namespace
