#include "sites/missevan.hpp"

#include <gtest/gtest.h>

#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

constexpr std::string_view kOpen = R"({"code":0,"info":{"room":{"room_id":868895,"name":"晚安电台",
  "creator_id":1,"creator_username":"房主","status":{"open":1,"channel":{"type":"flv"}},
  "channel":{"flv_pull_url":"https://d1-missevan.example/live/868895.flv?k=1",
             "hls_pull_url":"https://d1-missevan.example/live/868895/index.m3u8?k=1"}},
  "creator":{"user_id":1,"username":"主播己"}}})";
constexpr std::string_view kClosed = R"({"code":0,"info":{"room":{"room_id":868895,"name":"晚安电台",
  "creator_username":"主播己","status":{"open":0},"channel":{"flv_pull_url":""}}}})";

TEST(SitesMissevan, ParsesOpenAndClosedRooms) {
  auto open = missevan::ParseRoom(kOpen);
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_TRUE(open->info.Status);
  EXPECT_EQ(open->info.HostName, "主播己");
  EXPECT_EQ(open->info.RoomName, "晚安电台");
  ASSERT_EQ(open->streams.size(), 2u);
  EXPECT_EQ(open->streams[0].Format, "flv");
  EXPECT_EQ(open->streams[1].Format, "hls");

  auto closed = missevan::ParseRoom(kClosed);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->info.Status);
  EXPECT_EQ(closed->info.HostName, "主播己");  // from the room when the creator block is absent
  EXPECT_TRUE(closed->streams.empty());

  auto missing = missevan::ParseRoom(R"({"code":500100,"info":"直播间不存在"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "missevan live: 接口返回错误 (code 500100): 直播间不存在");
  auto broken = missevan::ParseRoom(R"({"code":0,"info":{"room":{"name":"x"}}})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "missevan live: 缺少字段 info.room.status.open");
}

TEST(SitesMissevan, EndToEndAgainstFakeApi) {
  FakePlatform api;
  api.Route("/api/v2/live/868895", std::string(kOpen));
  auto live = missevan::Factory({.api = api.URL()})(
      Context::Background(), boost::urls::url("https://fm.missevan.com/live/868895"), {.cache = std::make_shared<Cache>()});
  ASSERT_TRUE(live) << live.error().Text();
  auto streams = (*live)->GetStreamInfos();
  ASSERT_TRUE(streams) << streams.error().Text();
  EXPECT_EQ(streams->size(), 2u);
  // The stream answer already told the room information.
  auto cached = (*live)->CachedInfo();
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->Status);
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->HostName, "主播己");
  EXPECT_EQ(api.Requests().size(), 1u);
  EXPECT_EQ(api.Requests()[0].Header("Referer"), "https://fm.missevan.com/");
}

}  // namespace
