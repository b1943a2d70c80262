#include "sites/acfun.hpp"

#include <gtest/gtest.h>

#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

constexpr std::string_view kVisitor =
    R"({"result":0,"acSecurity":"sec==","userId":1000000123,"acfun.api.visitor_st":"ST-TOKEN"})";
// videoPlayRes is JSON text inside the answer; the lower bitrate is listed first.
constexpr std::string_view kStartPlay = R"({"result":1,"data":{"liveId":"abc","caption":"深夜画画",
  "videoPlayRes":"{\"liveAdaptiveManifest\":[{\"adaptationSet\":{\"representation\":[{\"url\":\"https://tx-adaptive.pull.yximgs.com/gifshow/abc_hd.flv?auth=1\",\"bitrate\":2000,\"name\":\"高清\"},{\"url\":\"https://tx-adaptive.pull.yximgs.com/gifshow/abc.flv?auth=1\",\"bitrate\":8000,\"name\":\"蓝光 8M\"}]}}]}"}})";
constexpr std::string_view kOffline = R"({"result":380023,"error_msg":"主播未开播"})";
constexpr std::string_view kUserInfo = R"({"result":0,"profile":{"userId":378269,"name":"主播丁","liveId":"abc"}})";

TEST(SitesAcfun, ParsesTheVisitorSession) {
  auto v = sites::acfun::ParseVisitor(kVisitor);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->user_id, "1000000123");
  EXPECT_EQ(v->token, "ST-TOKEN");
  auto refused = sites::acfun::ParseVisitor(R"({"result":-1,"error_msg":"设备异常"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "acfun visitor/login: 接口返回错误 (result -1): 设备异常");
  auto broken = sites::acfun::ParseVisitor(R"({"result":0,"userId":1})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "acfun visitor/login: 缺少字段 acfun.api.visitor_st");
}

TEST(SitesAcfun, ParsesStartPlayHighestBitrateFirst) {
  auto p = sites::acfun::ParseStartPlay(kStartPlay);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_TRUE(p->live);
  EXPECT_EQ(p->title, "深夜画画");
  ASSERT_EQ(p->streams.size(), 2u);
  EXPECT_EQ(p->streams[0].Url.buffer(), "https://tx-adaptive.pull.yximgs.com/gifshow/abc.flv?auth=1");
  EXPECT_EQ(p->streams[0].Format, "flv");

  auto off = sites::acfun::ParseStartPlay(kOffline);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->live);
  EXPECT_EQ(off->message, "主播未开播");
  EXPECT_TRUE(off->streams.empty());

  auto bad = sites::acfun::ParseStartPlay(R"({"result":1,"data":{"videoPlayRes":"{oops"}})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("acfun startPlay videoPlayRes: 响应不是有效的 JSON")) << bad.error().Text();
}

TEST(SitesAcfun, DeviceIdFromCookie) {
  EXPECT_EQ(sites::acfun::CookieDeviceID("a=1; _did=web_ABC123; b=2"), "web_ABC123");
  EXPECT_EQ(sites::acfun::CookieDeviceID("a=1; x_did=1"), std::nullopt);
}

TEST(SitesAcfun, EndToEndAgainstFakeApi) {
  FakePlatform id, zt, web;
  id.Route("/rest/app/visitor/login", std::string(kVisitor));
  zt.Route("/rest/zt/live/web/startPlay", std::string(kStartPlay));
  web.Route("/rest/pc-direct/user/userInfo", std::string(kUserInfo));
  auto cache = std::make_shared<Cache>();
  auto factory = sites::acfun::Factory({.id = id.URL(), .zt = zt.URL(), .live = web.URL()});
  auto live = factory(Context::Background(), boost::urls::url("https://live.acfun.cn/live/378269"), {.cache = cache});
  ASSERT_TRUE(live) << live.error().Text();
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->HostName, "主播丁");
  EXPECT_EQ(info->RoomName, "深夜画画");
  EXPECT_TRUE(info->Status);
  auto urls = (*live)->GetStreamUrls();
  ASSERT_TRUE(urls) << urls.error().Text();
  ASSERT_EQ(urls->size(), 2u);
  EXPECT_EQ((*urls)[0].buffer(), "https://tx-adaptive.pull.yximgs.com/gifshow/abc.flv?auth=1");
  EXPECT_EQ(zt.Requests().size(), 1u);  // one startPlay answer served both

  auto login = id.Last("/rest/app/visitor/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Form(*login), "sid"), "acfun.api.visitor");
  const std::string did_cookie = login->Header("Cookie");
  ASSERT_TRUE(did_cookie.starts_with("_did=web_")) << did_cookie;

  auto play = zt.Last("/rest/zt/live/web/startPlay");
  ASSERT_TRUE(play);
  auto q = FakePlatform::Query(*play);
  EXPECT_EQ(FakePlatform::Param(q, "acfun.api.visitor_st"), "ST-TOKEN");
  EXPECT_EQ(FakePlatform::Param(q, "userId"), "1000000123");
  EXPECT_EQ("_did=" + FakePlatform::Param(q, "did"), did_cookie);
  EXPECT_EQ(FakePlatform::Param(q, "kpn"), "ACFUN_APP");
  auto form = FakePlatform::Form(*play);
  EXPECT_EQ(FakePlatform::Param(form, "authorId"), "378269");
  EXPECT_EQ(FakePlatform::Param(form, "pullStreamType"), "FLV");

  // A second Live with the same cache reuses the device and the visitor session.
  auto again = factory(Context::Background(), boost::urls::url("https://live.acfun.cn/live/378269"), {.cache = cache});
  ASSERT_TRUE((*again)->GetStreamInfos());
  EXPECT_EQ(id.Requests().size(), 1u);
  EXPECT_EQ(FakePlatform::Param(FakePlatform::Query(*zt.Last("/rest/zt/live/web/startPlay")), "did"),
            FakePlatform::Param(q, "did"));
}

TEST(SitesAcfun, OfflineRoomIsNotLiveAndHasNoStreams) {
  FakePlatform id, zt, web;
  id.Route("/rest/app/visitor/login", std::string(kVisitor));
  zt.Route("/rest/zt/live/web/startPlay", std::string(kOffline));
  auto live = sites::acfun::Factory({.id = id.URL(), .zt = zt.URL(), .live = web.URL()})(
      Context::Background(), boost::urls::url("https://live.acfun.cn/live/378269"), {});
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_FALSE(info->Status);
  EXPECT_EQ(info->HostName, "");  // userInfo answered 404: the name degrades
  auto streams = (*live)->GetStreamInfos();
  ASSERT_TRUE(streams);
  EXPECT_TRUE(streams->empty());
}

}  // namespace
