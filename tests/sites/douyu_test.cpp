#include "sites/douyu.hpp"

#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

constexpr std::string_view kBetard = R"({"room":{"room_id":288016,"room_name":"今晚上分","nickname":"主播乙",
  "show_status":1,"videoLoop":0,"owner_avatar":"https://apic.douyucdn.cn/a.png"}})";
constexpr std::string_view kEncryption = R"({"error":0,"msg":"","data":{"rand_str":"abc","enc_time":2,"key":"k1",
  "is_special":0,"enc_data":"ENCDATA","expire_at":1700003600}})";
constexpr std::string_view kH5Play = R"({"error":0,"msg":"ok","data":{"room_id":288016,"rtmp_cdn":"hw-h5",
  "rtmp_url":"https://hw-tct.douyucdn.cn/live","rtmp_live":"288016rEmt.flv?wsAuth=1&token=web","rate":0}})";
constexpr std::string_view kRoomPage =
    "<html><script>var $ROOM = {};\n$ROOM.room_id = 288016;\n$ROOM.owner_uid = 1;</script></html>";

TEST(SitesDouyu, ParsesBetardAndTreatsAReplayLoopAsNotLive) {
  auto info = douyu::ParseBetard(kBetard);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->HostName, "主播乙");
  EXPECT_EQ(info->RoomName, "今晚上分");
  EXPECT_TRUE(info->Status);

  auto loop = douyu::ParseBetard(R"({"room":{"show_status":"1","videoLoop":1}})");
  ASSERT_TRUE(loop);
  EXPECT_FALSE(loop->Status);
  EXPECT_EQ(loop->HostName, "");

  auto off = douyu::ParseBetard(R"({"room":{"show_status":2}})");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Status);

  auto broken = douyu::ParseBetard(R"({"error":"not found"})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "douyu betard: 缺少字段 room");
}

TEST(SitesDouyu, FindsTheRoomNumberInTheRoomPage) {
  EXPECT_EQ(*douyu::ParseRoomPage(kRoomPage), "288016");
  EXPECT_EQ(*douyu::ParseRoomPage(R"(<script>window.x={"room_id":"9999","a":1}</script>)"), "9999");
  auto none = douyu::ParseRoomPage("<html>验证码</html>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "douyu 房间页: 找不到房间号");
}

TEST(SitesDouyu, SignsWithTheMd5Chain) {
  auto enc = douyu::ParseEncryption(kEncryption);
  ASSERT_TRUE(enc) << enc.error().Text();
  EXPECT_EQ(enc->enc_data, "ENCDATA");
  EXPECT_EQ(enc->enc_time, 2);
  // Expected values computed independently (Python hashlib).
  EXPECT_EQ(douyu::SignAuth(*enc, "9999", 1700000000), "425c131ef4badbd1391a3eaa138047fc");
  enc->is_special = true;
  EXPECT_EQ(douyu::SignAuth(*enc, "9999", 1700000000), "83d1338160de527513bb5cbd989a6660");
  enc->is_special = false;
  enc->enc_time = 0;
  EXPECT_EQ(douyu::SignAuth(*enc, "9999", 1700000000), "1ec2c33e43d1747474d22371b38df2c3");

  auto refused = douyu::ParseEncryption(R"({"error":-1,"msg":"did 无效"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "douyu getEncryption: 接口返回错误 (error -1): did 无效");
  EXPECT_FALSE(douyu::ParseEncryption(R"({"error":0,"data":{"rand_str":"a","key":"k","enc_data":"e"}})"));
}

TEST(SitesDouyu, PlayAnswerGivesTheFlvAddressOrTheError) {
  auto url = douyu::ParseH5Play(kH5Play);
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_EQ(url->buffer(), "https://hw-tct.douyucdn.cn/live/288016rEmt.flv?wsAuth=1&token=web");
  auto off = douyu::ParseH5Play(R"({"error":-5,"msg":"房间未开播","data":""})");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Text(), "douyu getH5PlayV1: 接口返回错误 (error -5): 房间未开播");
}

TEST(SitesDouyu, DeviceIdComesFromTheCookieWhenPresent) {
  EXPECT_EQ(douyu::DeviceID("acf_uid=1; dy_did=0a1b2c3d4e; x=y"), "0a1b2c3d4e");
  EXPECT_EQ(douyu::DeviceID(""), "10000000000000000000000000001501");
}

TEST(SitesDouyu, EndToEndAgainstFakeSite) {
  FakePlatform web;
  web.Route("/lpl", std::string(kRoomPage));
  web.Route("/betard/288016", std::string(kBetard));
  web.Route("/wgapi/livenc/liveweb/websec/getEncryption", std::string(kEncryption));
  web.Route("/lapi/live/getH5PlayV1/288016", std::string(kH5Play));
  auto live = douyu::Factory({.web = web.URL()})(Context::Background(), boost::urls::url("https://www.douyu.com/lpl"),
                                                 {.cache = std::make_shared<Cache>()});
  ASSERT_TRUE(live) << live.error().Text();

  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->HostName, "主播乙");
  EXPECT_TRUE(info->Status);

  auto infos = (*live)->GetStreamInfos();
  ASSERT_FALSE(infos);
  EXPECT_TRUE(Is(infos.error(), ErrNotImplemented));
  auto urls = (*live)->GetStreamUrls();
  ASSERT_TRUE(urls) << urls.error().Text();
  ASSERT_EQ(urls->size(), 1u);
  EXPECT_EQ((*urls)[0].buffer(), "https://hw-tct.douyucdn.cn/live/288016rEmt.flv?wsAuth=1&token=web");

  // The vanity name was resolved once; the play request carries a signature that matches its
  // own time stamp.
  int pages = 0;
  for (const auto& r : web.Requests()) pages += r.target == "/lpl";
  EXPECT_EQ(pages, 1);
  auto play = web.Last("/lapi/live/getH5PlayV1/288016");
  ASSERT_TRUE(play);
  EXPECT_EQ(play->method, "POST");
  EXPECT_EQ(play->Header("Content-Type"), "application/x-www-form-urlencoded");
  auto form = FakePlatform::Form(*play);
  EXPECT_EQ(FakePlatform::Param(form, "enc_data"), "ENCDATA");
  EXPECT_EQ(FakePlatform::Param(form, "did"), "10000000000000000000000000001501");
  auto tt = ParseInt64(FakePlatform::Param(form, "tt"));
  ASSERT_TRUE(tt);
  EXPECT_EQ(FakePlatform::Param(form, "auth"), douyu::SignAuth(*douyu::ParseEncryption(kEncryption), "288016", *tt));
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Query(*web.Last("/wgapi/livenc/liveweb/websec/getEncryption")), "did"),
            "10000000000000000000000000001501");
}

// A numbered topic page shows one room; the room number comes from the page, once, and the
// legacy domain reaches the same room.
TEST(SitesDouyu, TopicPageAndLegacyHostReachTheRoom) {
  FakePlatform web;
  web.Route("/topic/11270", R"(<html><script>window.$DATA={"pageId":11270,"room_id":288016};</script></html>)");
  web.Route("/betard/288016", std::string(kBetard));
  for (std::string address : {"https://www.douyu.com/topic/11270", "https://www.douyutv.com/topic/11270/"}) {
    auto live = douyu::Factory({.web = web.URL()})(Context::Background(), boost::urls::url(address),
                                                   {.cache = std::make_shared<Cache>()});
    ASSERT_TRUE(live) << address << ": " << live.error().Text();
    auto info = (*live)->GetInfo();
    ASSERT_TRUE(info) << address << ": " << info.error().Text();
    EXPECT_EQ(info->RoomName, "今晚上分") << address;
  }
  EXPECT_TRUE(web.Last("/betard/288016"));
  EXPECT_FALSE(web.Last("/betard/11270"));  // the topic number is no room number
}

}  // namespace
