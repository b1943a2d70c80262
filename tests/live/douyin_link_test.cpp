// Douyin live links in every form users paste, through LiveService::Parse (the entry of the
// live parse route): the room id the bridge is asked about is the room's web_rid, whether the
// link names it, is a reflow page (reflow/info answers it) or a share text whose short link
// redirects; user pages, video pages and room-less addresses are refused with their reasons.
#include "live/douyin_link.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_douyin_links.hpp"
#include "live/douyin_parser.hpp"
#include "live/live_service.hpp"
#include "live/registry.hpp"
#include "live/scripted_bridge.hpp"

using namespace skyvane;
using namespace skyvane::live;
using testsupport::Param;
using testsupport::ScriptedBridge;

namespace {

constexpr std::string_view kRoomID = fakes::FakeDouyinLinks::kRoomID;
constexpr std::string_view kWebRid = fakes::FakeDouyinLinks::kWebRid;
constexpr std::string_view kShareText = fakes::FakeDouyinLinks::kShareText;

class DouyinLinkParse : public ::testing::Test {
 protected:
  DouyinLinkParse() {
    bridge_.Reply("info", json::object{{"living", true}, {"owner", "主播"}, {"title", "标题"}});
    bridge_.Reply("stream", json::object{{"url", "https://pull/x.flv"}});
    // The room page path must never be needed here: it points nowhere.
    registry_.Register(std::make_shared<DouyinParser>(bridge_.Caller(),
                                                      douyinSSRParser({"http://127.0.0.1:1/", &ttwid_}),
                                                      douyinLinkResolver(site_.Options())));
  }

  // The room ids the bridge was asked about ("info" and "stream"), in order.
  std::vector<std::string> AskedRooms() const {
    std::vector<std::string> out;
    for (const auto& c : bridge_.Calls()) out.push_back(c.method + ":" + Param(c.params, "roomId"));
    return out;
  }

  fakes::FakeDouyinLinks site_;
  ScriptedBridge bridge_;
  ttwidCache ttwid_;
  Registry registry_;
  LiveService svc_{registry_};
};

TEST_F(DouyinLinkParse, EveryFormReachesTheRoomsWebRid) {
  const std::string rid(kWebRid);
  struct Case {
    std::string input;
    std::string room;  // the room id the bridge must be asked about
  } cases[] = {
      {"https://live.douyin.com/" + rid, rid},
      {"https://live.douyin.com/" + rid + "?enter_from_merge=web_share_link&room_id=7&is_aweme_tied=0", rid},
      {std::string(kShareText), rid},
      {"https://v.douyin.com/abcDEF/", rid},
      {"https://v.douyin.com/abcDEF", rid},
      {fmt::format("https://webcast.amemv.com/douyin/webcast/reflow/{}?u_code=1&share=2", kRoomID), rid},
      {"https://www.douyin.com/root/live/" + rid, rid},
      {"https://www.douyin.com/follow/live/" + rid + "?from=follow", rid},
      {"https://www.douyin.com/" + rid, rid},
      {"https://www.douyin.com/" + rid + "?previous_page=app_code_link", rid},
  };
  for (const auto& c : cases) {
    auto before = bridge_.Calls().size();
    auto res = svc_.Parse(Context::Background(), c.input, "", "");
    ASSERT_TRUE(res) << c.input << ": " << res.error().Text();
    EXPECT_EQ(res->Source, "douyin") << c.input;
    EXPECT_EQ(res->AnchorName, "主播") << c.input;
    ASSERT_TRUE(res->Stream) << c.input;
    auto asked = AskedRooms();
    ASSERT_EQ(asked.size(), before + 2) << c.input;
    EXPECT_EQ(asked[before], "info:" + c.room) << c.input;
    EXPECT_EQ(asked[before + 1], "stream:" + c.room) << c.input;
    EXPECT_EQ(res->Stream->Headers.at("Referer"), "https://live.douyin.com/" + c.room) << c.input;
  }
  // Room information and stream were each resolved once per link: answers are kept.
  int short_hops = 0, reflow_calls = 0;
  for (const auto& r : site_.Requests()) {
    short_hops += r.target.starts_with("/abcDEF");
    reflow_calls += r.target.starts_with("/webcast/room/reflow/info/");
  }
  EXPECT_EQ(short_hops, 1);  // the share text and the bare short link are the same link
  EXPECT_EQ(reflow_calls, 1);
  for (const auto& r : site_.Requests()) {
    if (!r.target.starts_with("/webcast/room/reflow/info/")) continue;
    EXPECT_EQ(r.target, fmt::format("/webcast/room/reflow/info/?room_id={}&type_id=0&live_id=1&app_id=1128"
                                    "&verifyFp=&sec_user_id=",
                                    kRoomID));
  }
}

TEST_F(DouyinLinkParse, LinksThatAreNotRoomsSayWhy) {
  struct Case {
    std::string input, message;
  } cases[] = {
      {"https://live.douyin.com", "获取直播间信息失败: 直播间地址缺少房间号"},
      {"https://live.douyin.com/?from=web", "获取直播间信息失败: 直播间地址缺少房间号"},
      {"看直播 https://v.douyin.com/userCode/ 复制此链接", "获取直播间信息失败: 这是用户主页链接，不是直播间"},
      {"https://v.douyin.com/videoCode/",
       "获取直播间信息失败: 抖音短链接没有指向直播间: https://www.iesdouyin.com/share/video/7300000000000000001/"},
      {"https://v.douyin.com/deadCode/", "获取直播间信息失败: v.douyin.com 找不到该内容（HTTP 404），请检查地址是否正确"},
      {"https://webcast.amemv.com/douyin/webcast/reflow/1234",
       "获取直播间信息失败: douyin reflow/info: 接口返回错误 (status_code 10011): 房间不存在"},
  };
  for (const auto& c : cases) {
    auto res = svc_.Parse(Context::Background(), c.input, "", "");
    ASSERT_FALSE(res) << c.input;
    EXPECT_EQ(res.error().Kind(), KindUpstream) << c.input;
    EXPECT_EQ(res.error().Text(), c.message) << c.input;
  }
  EXPECT_TRUE(bridge_.Calls().empty());  // none of them reached the bridge
}

// Which texts the Douyin parser takes at all, and what each says before any request.
TEST(DouyinLinkForms, AcceptanceAndClassification) {
  using K = douyinLink::Kind;
  struct Case {
    std::string text;
    std::optional<K> kind;  // nullopt: the registry finds no parser
    std::string value;
  } cases[] = {
      {"https://live.douyin.com/123456", K::WebRid, "123456"},
      {"live.douyin.com/123456", K::WebRid, "123456"},
      {std::string(kShareText), K::Short, "https://v.douyin.com/abcDEF/"},
      {"https://webcast.amemv.com/douyin/webcast/reflow/7312?u_code=1", K::RoomID, "7312"},
      {"https://www.douyin.com/root/live/123456", K::WebRid, "123456"},
      {"https://www.douyin.com/follow/live/123456", K::WebRid, "123456"},
      {"https://www.douyin.com/123456", K::WebRid, "123456"},
      {"https://douyin.com/123456/", K::WebRid, "123456"},
      {"https://www.douyin.com/video/7312345678901234567", std::nullopt, ""},
      {"https://www.douyin.com/jingxuan?modal_id=7312345678901234567", std::nullopt, ""},
      {"https://www.douyin.com/", std::nullopt, ""},
      {"https://www.douyin.com/user/MS4wLjABAAAA", std::nullopt, ""},
      {"https://www.douyin.com.example.cn/123456", std::nullopt, ""},
      {"https://v.douyin.com/", std::nullopt, ""},
      {"https://webcast.amemv.com/douyin/webcast/reflow/abc", std::nullopt, ""},
      {"https://LIVE.DOUYIN.COM/123456", std::nullopt, ""},
  };
  Registry r;
  RegisterBuiltinParsers(r);
  for (const auto& c : cases) {
    auto p = r.Match(c.text);
    if (!c.kind) {
      EXPECT_FALSE(p && (*p)->Platform() == "douyin") << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ((*p)->Platform(), "douyin") << c.text;
    auto link = classifyDouyinLink(c.text);
    ASSERT_TRUE(link) << c.text << ": " << link.error().Text();
    EXPECT_EQ(link->kind, *c.kind) << c.text;
    EXPECT_EQ(link->value, c.value) << c.text;
  }
  // Pages a short link may lead to that are no room.
  EXPECT_TRUE(Is(classifyDouyinLink("https://www.iesdouyin.com/share/user/MS4w?x=1").error(), ErrDouyinUserPage));
  EXPECT_TRUE(Is(classifyDouyinLink("https://www.douyin.com/user/MS4w").error(), ErrDouyinUserPage));
  EXPECT_TRUE(Is(classifyDouyinLink("https://live.douyin.com").error(), ErrDouyinNoRoom));
  // A room id that would carry a path or query onto live.douyin.com is no room id.
  for (std::string_view bent : {"https://live.douyin.com/12%2F..%2Fx", "https://live.douyin.com/1%3Fa=b",
                                "https://www.douyin.com/root/live/1%2Fx"}) {
    EXPECT_FALSE(classifyDouyinLink(bent)) << bent;
  }
  // Hosts that only end in a Douyin domain are someone else's.
  for (std::string_view other : {"https://notdouyin.com/123456", "https://evil-amemv.com/douyin/webcast/reflow/1"}) {
    auto link = classifyDouyinLink(other);
    ASSERT_FALSE(link) << other;
    EXPECT_EQ(link.error().Text(), fmt::format("无法识别的抖音直播地址: {}", other));
  }
}

TEST(DouyinLinkForms, ReflowInfoAnswers) {
  EXPECT_EQ(parseReflowInfo(R"({"data":{"room":{"owner":{"web_rid":"80017709309"}}}})").value(), "80017709309");
  EXPECT_EQ(parseReflowInfo(R"({"status_code":0,"data":{"room":{"owner":{"web_rid":42}}}})").value(), "42");
  for (std::string_view bad : {R"({"data":{"room":{"owner":{}}}})", R"({"data":{"room":{"owner":{"web_rid":" "}}}})",
                               R"({"data":{"room":{"owner":{"web_rid":"1/../x?y=1"}}}})",
                               R"({"status_code":4001038,"data":{}})", "<html>"}) {
    EXPECT_FALSE(parseReflowInfo(bad)) << bad;
  }
}

}  // namespace
