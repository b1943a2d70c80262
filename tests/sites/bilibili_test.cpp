#include "sites/bilibili.hpp"

#include <gtest/gtest.h>

#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

constexpr std::string_view kRoomInit = R"({"code":0,"msg":"ok","message":"ok",
  "data":{"room_id":21452505,"short_id":6,"uid":7706705,"live_status":1}})";
constexpr std::string_view kGetInfo = R"({"code":0,"msg":"ok","data":{"room_id":21452505,"title":"晚间杂谈","live_status":1}})";
constexpr std::string_view kAnchor = R"({"code":0,"msg":"success","data":{"info":{"uid":7706705,"uname":"主播甲"}}})";
// One FLV stream with an h265 codec listed before h264, and one HLS (fmp4) stream.
constexpr std::string_view kPlayInfo = R"({"code":0,"message":"0","data":{"room_id":21452505,"live_status":1,
  "playurl_info":{"playurl":{"stream":[
    {"protocol_name":"http_stream","format":[{"format_name":"flv","codec":[
      {"codec_name":"hevc","current_qn":10000,"base_url":"/live-bvc/1/live_hevc.flv?","url_info":[
        {"host":"https://cn-hk.bilivideo.com","extra":"expires=1&qn=10000"}]},
      {"codec_name":"avc","current_qn":10000,"base_url":"/live-bvc/1/live_avc.flv?","url_info":[
        {"host":"https://cn-gd.bilivideo.com","extra":"expires=1&qn=10000"},
        {"host":"https://cn-sh.bilivideo.com","extra":"expires=2&qn=10000"}]}]}]},
    {"protocol_name":"http_hls","format":[{"format_name":"fmp4","codec":[
      {"codec_name":"avc","base_url":"/live-bvc/1/index.m3u8?","url_info":[
        {"host":"https://cn-gd.bilivideo.com","extra":"expires=3"}]}]}]}
  ]}}}})";

TEST(SitesBilibili, ParsesRoomInit) {
  auto init = sites::bilibili::ParseRoomInit(kRoomInit);
  ASSERT_TRUE(init) << init.error().Text();
  EXPECT_EQ(init->room_id, "21452505");
  EXPECT_TRUE(init->live);

  auto carousel = sites::bilibili::ParseRoomInit(R"({"code":0,"data":{"room_id":5,"live_status":2}})");
  ASSERT_TRUE(carousel);
  EXPECT_FALSE(carousel->live);

  auto gone = sites::bilibili::ParseRoomInit(R"({"code":60004,"msg":"直播间不存在","message":"直播间不存在","data":[]})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "bilibili room_init: 接口返回错误 (code 60004): 直播间不存在");

  auto broken = sites::bilibili::ParseRoomInit(R"({"code":0,"data":{"room_id":5}})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "bilibili room_init: 缺少字段 data.live_status");
}

TEST(SitesBilibili, TitleAndAnchorDegradeToEmpty) {
  EXPECT_EQ(sites::bilibili::ParseTitle(kGetInfo), "晚间杂谈");
  EXPECT_EQ(sites::bilibili::ParseAnchorName(kAnchor), "主播甲");
  EXPECT_EQ(sites::bilibili::ParseTitle(R"({"code":-400,"data":{}})"), "");
  EXPECT_EQ(sites::bilibili::ParseAnchorName("<html>"), "");
}

TEST(SitesBilibili, ParsesEveryStreamLineWithFormatAndCodec) {
  auto streams = sites::bilibili::ParsePlayInfo(kPlayInfo);
  ASSERT_TRUE(streams) << streams.error().Text();
  ASSERT_EQ(streams->size(), 4u);
  EXPECT_EQ((*streams)[0].Url.buffer(), "https://cn-hk.bilivideo.com/live-bvc/1/live_hevc.flv?expires=1&qn=10000");
  EXPECT_EQ((*streams)[0].Codec, "h265");
  EXPECT_EQ((*streams)[0].Format, "flv");
  EXPECT_EQ((*streams)[2].Url.buffer(), "https://cn-sh.bilivideo.com/live-bvc/1/live_avc.flv?expires=2&qn=10000");
  EXPECT_EQ((*streams)[2].Codec, "h264");
  EXPECT_EQ((*streams)[3].Format, "hls");

  auto offline = sites::bilibili::ParsePlayInfo(R"({"code":0,"data":{"live_status":0,"playurl_info":null}})");
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->empty());
}

TEST(SitesBilibili, EndToEndAgainstFakeApi) {
  FakePlatform api;
  api.Route("/room/v1/Room/room_init", std::string(kRoomInit));
  api.Route("/room/v1/Room/get_info", std::string(kGetInfo));
  api.Route("/live_user/v1/UserInfo/get_anchor_in_room", std::string(kAnchor));
  api.Route("/xlive/web-room/v2/index/getRoomPlayInfo", std::string(kPlayInfo));

  auto live = sites::bilibili::Factory({.api = api.URL()})(Context::Background(), boost::urls::url("https://live.bilibili.com/6"),
                                                   {.cookie = "SESSDATA=abc", .cache = std::make_shared<Cache>()});
  ASSERT_TRUE(live) << live.error().Text();
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->HostName, "主播甲");
  EXPECT_EQ(info->RoomName, "晚间杂谈");
  EXPECT_TRUE(info->Status);
  EXPECT_FALSE(info->Initializing);
  ASSERT_TRUE((*live)->CachedInfo());

  auto streams = (*live)->GetStreamInfos();
  ASSERT_TRUE(streams) << streams.error().Text();
  EXPECT_EQ(streams->size(), 4u);
  auto urls = (*live)->GetStreamUrls();
  ASSERT_TRUE(urls);
  EXPECT_EQ(urls->size(), 4u);
  (*live)->Close();

  // The short number went to room_init only; later calls used the long one.
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Query(*api.Last("/room/v1/Room/room_init")), "id"), "6");
  auto play = api.Last("/xlive/web-room/v2/index/getRoomPlayInfo");
  ASSERT_TRUE(play);
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Query(*play), "room_id"), "21452505");
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Query(*api.Last("/room/v1/Room/get_info")), "room_id"), "21452505");
  int inits = 0;
  for (const auto& r : api.Requests()) inits += r.target.starts_with("/room/v1/Room/room_init");
  EXPECT_EQ(inits, 1);  // the long number came from the cache the second time
  EXPECT_EQ(play->Header("Cookie"), "SESSDATA=abc");
  EXPECT_EQ(play->Header("Referer"), "https://live.bilibili.com/");
  EXPECT_TRUE(play->Header("User-Agent").starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
}

TEST(SitesBilibili, NonEssentialAnswersDegradeButFailuresOfEssentialOnesSurface) {
  FakePlatform api;
  api.Route("/room/v1/Room/room_init", std::string(kRoomInit));  // get_info and the anchor call answer 404
  auto live = sites::bilibili::Factory({.api = api.URL()})(Context::Background(),
                                                   boost::urls::url("https://live.bilibili.com/6"), {});
  ASSERT_TRUE(live);
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_TRUE(info->Status);
  EXPECT_EQ(info->HostName, "");
  EXPECT_EQ(info->RoomName, "");

  FakePlatform down;
  auto live2 = sites::bilibili::Factory({.api = down.URL()})(Context::Background(),
                                                     boost::urls::url("https://live.bilibili.com/6"), {});
  auto failed = (*live2)->GetInfo();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "bilibili 请求 " + down.URL() + "/room/v1/Room/room_init 返回状态码 404");
}

TEST(SitesBilibili, CancellationDuringANonEssentialRequestIsNotDegraded) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  fakes::FakeHttpOrigin api([&, cancel = cancel](const fakes::FakeRequest& r, fakes::FakeConn& c) {
    if (r.target.starts_with("/room/v1/Room/room_init")) {
      c.Respond(200, {}, kRoomInit);
      return;
    }
    cancel();  // the title request is in flight when the caller gives up
    c.Sleep(std::chrono::seconds(10));
  });
  auto live = sites::bilibili::Factory({.api = api.URL("")})(ctx, boost::urls::url("https://live.bilibili.com/6"), {});
  auto info = (*live)->GetInfo();
  ASSERT_FALSE(info);
  EXPECT_TRUE(Is(info.error(), ErrCanceled)) << info.error().Text();
  api.Stop();
}

}  // namespace
