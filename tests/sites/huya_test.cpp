#include "sites/huya.hpp"

#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "net/http_types.hpp"
#include "sites/fake_platform.hpp"

using namespace skyvane;
using namespace skyvane::sites;
using testsupport::FakePlatform;

namespace {

// fm is Base64 of "DWq8BcJ3h6DJt6TY_$0_$1_$2_$3", percent-encoded as in the answers.
constexpr std::string_view kAntiCode =
    "wsSecret=old&wsTime=65f0a1b2&fm=RFdxOEJjSjNoNkRKdDZUWV8kMF8kMV8kMl8kMw%3D%3D&ctype=huya_live&fs=bgct&t=100"
    "&sphdcdn=al_7-tx_3";
constexpr std::string_view kProfile = R"({"status":200,"message":"","data":{"liveStatus":"ON",
  "profileInfo":{"nick":"主播丙","avatar180":"https://huyaimg.msstatic.com/a.jpg"},
  "liveData":{"introduction":"峡谷之巅","roomName":"丙的房间","nick":"丙"},
  "stream":{"baseSteamInfoList":[
    {"sCdnType":"AL","sStreamName":"1199-abc","sFlvUrl":"https://al.flv.huya.com/src","sFlvUrlSuffix":"flv",
     "sFlvAntiCode":"wsSecret=old&wsTime=65f0a1b2&fm=RFdxOEJjSjNoNkRKdDZUWV8kMF8kMV8kMl8kMw%3D%3D&ctype=huya_live&fs=bgct&t=100",
     "sHlsUrl":"https://al.hls.huya.com/src","sHlsUrlSuffix":"m3u8","sHlsAntiCode":"wsSecret=x&wsTime=65f0a1b2"},
    {"sCdnType":"TX","sStreamName":"1199-abc","sFlvUrl":"https://tx.flv.huya.com/src","sFlvUrlSuffix":"flv",
     "sFlvAntiCode":"wsTime=65f0a1b2","sHlsUrl":"","sHlsUrlSuffix":"m3u8","sHlsAntiCode":""}]}}})";

std::string Param(std::string_view query, std::string_view key) { return FakePlatform::Param(net::ParseQuery(query), key); }

TEST(SitesHuya, ParsesTheProfileAnswer) {
  auto p = sites::huya::ParseProfile(kProfile);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_TRUE(p->info.Status);
  EXPECT_EQ(p->info.HostName, "主播丙");
  EXPECT_EQ(p->info.RoomName, "峡谷之巅");
  ASSERT_EQ(p->lines.size(), 2u);
  EXPECT_EQ(p->lines[1].cdn, "TX");

  auto replay = sites::huya::ParseProfile(R"({"status":200,"data":{"liveStatus":"REPLAY","liveData":{"roomName":"重播"}}})");
  ASSERT_TRUE(replay);
  EXPECT_FALSE(replay->info.Status);
  EXPECT_EQ(replay->info.RoomName, "重播");
  EXPECT_TRUE(replay->lines.empty());

  auto gone = sites::huya::ParseProfile(R"({"status":422,"message":"该主播不存在！","data":[]})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "huya profileRoom: 接口返回错误 (status 422): 该主播不存在！");
  auto broken = sites::huya::ParseProfile(R"({"status":200,"data":{}})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "huya profileRoom: 缺少字段 data.liveStatus");
}

TEST(SitesHuya, SignsTheAntiCode) {
  sites::huya::Viewer v{1'400'000'000'000, 1'700'000'000'000, 12345};
  std::string q = sites::huya::SignAntiCode(kAntiCode, "1199-abc", v);
  // wsSecret computed independently (Python hashlib) from the filled template.
  EXPECT_EQ(Param(q, "wsSecret"), "494e99e8a4f826908f4dfa179f77471d");
  EXPECT_EQ(Param(q, "wsTime"), "65f0a1b2");
  EXPECT_EQ(Param(q, "seqid"), "3100000000000");
  EXPECT_EQ(Param(q, "u"), "1400000000000");
  EXPECT_EQ(Param(q, "uuid"), "12345");
  EXPECT_EQ(Param(q, "ctype"), "huya_live");
  EXPECT_EQ(Param(q, "fs"), "bgct");
  EXPECT_EQ(Param(q, "sphdcdn"), "al_7-tx_3");  // unknown parameters are kept
  EXPECT_EQ(Param(q, "fm"), "");                // the template is not sent
  EXPECT_TRUE(q.starts_with("wsSecret=494e99e8a4f826908f4dfa179f77471d&wsTime=")) << q;

  // Without a template the anti-code goes out unchanged.
  EXPECT_EQ(sites::huya::SignAntiCode("wsTime=65f0a1b2&fm=%%%", "s", v), "wsTime=65f0a1b2&fm=%%%");
}

TEST(SitesHuya, BuildsFlvThenHlsAddressesOfEveryLine) {
  auto p = sites::huya::ParseProfile(kProfile);
  ASSERT_TRUE(p);
  auto streams = sites::huya::BuildStreams(p->lines, {1, 2, 3});
  ASSERT_EQ(streams.size(), 3u);  // the TX line has no HLS address
  EXPECT_EQ(streams[0].Format, "flv");
  EXPECT_EQ(streams[0].Url.host(), "al.flv.huya.com");
  EXPECT_EQ(streams[0].Url.path(), "/src/1199-abc.flv");
  EXPECT_EQ(streams[1].Url.host(), "tx.flv.huya.com");
  EXPECT_EQ(streams[2].Format, "hls");
  EXPECT_EQ(streams[2].Url.path(), "/src/1199-abc.m3u8");
}

TEST(SitesHuya, FindsTheRoomNumberOfAVanityName) {
  EXPECT_EQ(*sites::huya::ParseRoomPage(R"(var TT_ROOM_DATA = {"type":"NORMAL","profileRoom":"660000","id":1};)"), "660000");
  EXPECT_EQ(*sites::huya::ParseRoomPage(R"({"lProfileRoom":660001,"sNick":"x"})"), "660001");
  EXPECT_FALSE(sites::huya::ParseRoomPage("<html>no room</html>"));
}

TEST(SitesHuya, EndToEndAgainstFakeSite) {
  FakePlatform web;
  FakePlatform mp;
  web.Route("/kaerlol", R"(<script>var TT_ROOM_DATA = {"profileRoom":"660000"};</script>)");
  mp.Route("/cache.php", std::string(kProfile));
  auto live = sites::huya::Factory({.web = web.URL(), .mp = mp.URL()})(
      Context::Background(), boost::urls::url("https://www.huya.com/kaerlol"), {.cache = std::make_shared<Cache>()});
  ASSERT_TRUE(live) << live.error().Text();
  auto info = (*live)->GetInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->HostName, "主播丙");
  auto streams = (*live)->GetStreamInfos();
  ASSERT_TRUE(streams) << streams.error().Text();
  ASSERT_EQ(streams->size(), 3u);

  // The address's own viewer values reproduce its signature.
  std::string q(streams->front().Url.encoded_query());
  auto uid = ParseInt64(Param(q, "u"));
  auto seq = ParseInt64(Param(q, "seqid"));
  auto uuid = ParseInt64(Param(q, "uuid"));
  ASSERT_TRUE(uid && seq && uuid);
  sites::huya::Viewer v{*uid, *seq - *uid, *uuid};
  auto profile = sites::huya::ParseProfile(kProfile);
  EXPECT_EQ(Param(q, "wsSecret"), Param(sites::huya::SignAntiCode(profile->lines[0].flv_anticode, "1199-abc", v), "wsSecret"));

  // One profile request served both operations, with the resolved number.
  ASSERT_EQ(mp.Requests().size(), 1u);
  auto query = FakePlatform::Query(mp.Requests()[0]);
  EXPECT_EQ(FakePlatform::Param(query, "roomid"), "660000");
  EXPECT_EQ(FakePlatform::Param(query, "do"), "profileRoom");
}

}  // namespace
