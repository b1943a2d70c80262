#include "sites/yy.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

constexpr std::string_view kYYRoomPage = R"(<script>
  var PAGE_DATA = {
    nick: "主播戊",
    logo: "https://yyimg.example/a.jpg",
    sid : "22490906",
    ssid : "22490906"
  };
</script>)";
constexpr std::string_view kYYDetail = R"({"resultCode":0,"data":{"sid":22490906,"ssid":22490906,"uid":1,
  "name":"戊","roomName":"午夜歌会","desc":"简介","users":1024}})";
constexpr std::string_view kDetailOff = R"({"resultCode":0,"data":null})";
constexpr std::string_view kStreams = R"({"avp_info_res":{"stream_line_addr":{
  "10":{"cdn_info":{"url":"https://tx-flv.yy.com/live/22490906.flv?secret=1","cdn_type":1}},
  "14":{"cdn_info":{"url":"https://ks-flv.yy.com/live/22490906.flv?secret=2"}}}},"result":0})";

TEST(SitesYY, ReadsThePageAndTheDetail) {
  auto page = yy::ParseRoomPage(kYYRoomPage);
  EXPECT_EQ(page.nick, "主播戊");
  EXPECT_EQ(page.sid, "22490906");
  auto empty = yy::ParseRoomPage("<html></html>");
  EXPECT_EQ(empty.nick, "");
  EXPECT_EQ(empty.sid, "");

  auto info = yy::ParseDetail(kYYDetail);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_TRUE(info->Status);
  EXPECT_EQ(info->RoomName, "午夜歌会");
  EXPECT_EQ(info->HostName, "戊");
  auto off = yy::ParseDetail(kDetailOff);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Status);
  auto bad = yy::ParseDetail(R"({"resultCode":1,"resultMsg":"频道不存在"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "yy liveInfoDetail: 接口返回错误 (resultCode 1): 频道不存在");
}

TEST(SitesYY, StreamRequestAndAnswer) {
  auto body = json::Decode(yy::StreamRequestBody("22490906", 1'700'000'000'123));
  ASSERT_TRUE(body);
  const auto& o = body->as_object();
  EXPECT_EQ(o.at("head").at("cidstr").as_string(), "22490906");
  EXPECT_EQ(o.at("head").at("seq").as_int64(), 1'700'000'000'123);
  EXPECT_EQ(o.at("avp_parameter").at("send_time").as_int64(), 1'700'000'000);
  EXPECT_EQ(o.at("avp_parameter").at("stream_format").as_int64(), 0);

  auto urls = yy::ParseStreams(kStreams);
  ASSERT_TRUE(urls) << urls.error().Text();
  ASSERT_EQ(urls->size(), 2u);
  EXPECT_EQ((*urls)[0].host(), "tx-flv.yy.com");
  auto off = yy::ParseStreams(R"({"result":0,"channel_stream_info":{}})");
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
  EXPECT_FALSE(yy::ParseStreams("busy"));
}

TEST(SitesYY, EndToEndAgainstFakeSite) {
  FakePlatform web, stream;
  web.Route("/22490906", std::string(kYYRoomPage));
  web.Route("/api/liveInfoDetail/22490906/22490906/0", std::string(kYYDetail));
  stream.Route("/v3/channel/streams", std::string(kStreams));
  auto live = yy::Factory({.web = web.URL(), .stream = stream.URL()})(
      Context::Background(), boost::urls::url("https://www.yy.com/22490906/22490906"), {.cache = std::make_shared<Cache>()});
  ASSERT_TRUE(live) << live.error().Text();
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->HostName, "主播戊");  // the page's nick wins over the detail's name
  EXPECT_EQ(info->RoomName, "午夜歌会");
  EXPECT_TRUE(info->Status);

  EXPECT_TRUE(Is((*live)->GetStreamInfos().error(), ErrNotImplemented));
  auto urls = (*live)->GetStreamUrls();
  ASSERT_TRUE(urls) << urls.error().Text();
  EXPECT_EQ(urls->size(), 2u);

  auto req = stream.Last("/v3/channel/streams");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "POST");
  auto q = FakePlatform::Query(*req);
  EXPECT_EQ(FakePlatform::Param(q, "cid"), "22490906");
  EXPECT_EQ(FakePlatform::Param(q, "uid"), "0");
  auto sent = json::Decode(req->body);
  ASSERT_TRUE(sent) << req->body;
  EXPECT_EQ(sent->as_object().at("head").at("seq").as_int64(),
            std::stoll(FakePlatform::Param(q, "sequence")));  // body and query carry the same sequence
  EXPECT_EQ(web.Requests().size(), 2u);  // the page was read once for both operations
}

}  // namespace
