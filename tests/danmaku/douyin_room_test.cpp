#include <gtest/gtest.h>

#include "danmaku/douyin_room.hpp"
#include "fakes/fake_douyin_links.hpp"

using namespace skyvane;
using skyvane::danmaku::ExtractDouyinRoomID;
using skyvane::danmaku::LookupDouyinChatRoom;
using skyvane::fakes::FakeDouyinLinks;

// The archive listing's filter: no request, ids and addresses alike.
TEST(DouyinRoomID, FromIdsAndAddresses) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"123456", "123456"},
      {" 123456 ", "123456"},
      {"https://live.douyin.com/123456", "123456"},
      {"https://live.douyin.com/123456?enter_from_merge=web", "123456"},
      {"live.douyin.com/abc_9-x", "abc_9"},
      {"https://live.douyin.com/?x=1", "live.douyin.com"},  // no id after the host: last element
      {"https://www.douyin.com/user/xyz?from=1#top", "xyz"},
      {"/room/42/", "42"},
      {"abc#frag", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractDouyinRoomID(c.in), c.want) << c.in;
}

// The chat's room lookup takes every link form the live parse takes, through the same resolver.
TEST(DouyinChatRoomLookup, EveryLinkFormGivesTheWebRid) {
  FakeDouyinLinks site;
  const live::douyinLinkResolver links(site.Options());
  const std::string rid(FakeDouyinLinks::kWebRid);
  const std::string cases[] = {
      "https://live.douyin.com/" + rid,
      "https://live.douyin.com/" + rid + "?enter_from_merge=web_share_link&room_id=7&is_aweme_tied=0",
      std::string(FakeDouyinLinks::kShareText),
      "  https://v.douyin.com/abcDEF/ ",
      "https://v.douyin.com/abcDEF",
      site.ReflowURL() + "?u_code=1&share=2",
      "https://www.douyin.com/root/live/" + rid,
      "https://www.douyin.com/follow/live/" + rid + "?from=follow",
      "https://www.douyin.com/" + rid + "?previous_page=app_code_link",
  };
  for (const auto& in : cases) {
    auto got = LookupDouyinChatRoom(Context::Background(), links, in);
    ASSERT_TRUE(got) << in << ": " << got.error().Text();
    EXPECT_EQ(*got, rid) << in;
  }
  // Bare ids are the room as they are, asked about nowhere.
  for (std::string_view id : {"7001", " abc_1 "}) {
    EXPECT_EQ(LookupDouyinChatRoom(Context::Background(), links, id).value(), TrimSpace(id));
  }
  // The share text and the bare short link are one link: resolved once, then remembered.
  EXPECT_EQ(site.Count("/abcDEF"), 1);
  EXPECT_EQ(site.Count("/webcast/room/reflow/info/"), 1);
}

TEST(DouyinChatRoomLookup, LinksThatNameNoRoomSayWhy) {
  FakeDouyinLinks site;
  const live::douyinLinkResolver links(site.Options());
  struct Case {
    std::string input;
    std::string_view kind;
    std::string message;
  } cases[] = {
      {"https://live.douyin.com", KindInvalidInput, "直播间地址缺少房间号"},
      {"https://live.douyin.com/?from=web", KindInvalidInput, "直播间地址缺少房间号"},
      {"https://www.douyin.com/user/MS4wLjABAAAA", KindInvalidInput, "这是用户主页链接，不是直播间"},
      {"看直播 https://v.douyin.com/userCode/ 复制此链接", KindInvalidInput, "这是用户主页链接，不是直播间"},
      {"https://v.douyin.com/videoCode/", KindInvalidInput,
       "抖音短链接没有指向直播间: https://www.iesdouyin.com/share/video/7300000000000000001/"},
      {"/room/42/", KindInvalidInput, "无法识别的抖音直播地址: /room/42/"},
      {"https://www.douyin.com/video/7312345678901234567", KindInvalidInput,
       "无法识别的抖音直播地址: https://www.douyin.com/video/7312345678901234567"},
      // Answers that stay so: a dead link, a room the platform says does not exist.
      {"https://v.douyin.com/deadCode/", KindInvalidInput, "抖音短链接没有跳转（HTTP 404）: https://v.douyin.com/deadCode/"},
      {site.ReflowURL("1234"), KindInvalidInput, "douyin reflow/info: 接口返回错误 (status_code 10011): 房间不存在"},
      // A busy server, a busy answer: worth asking again later.
      {"https://v.douyin.com/flakyCode/", KindUpstream, "抖音短链接没有跳转（HTTP 503）: https://v.douyin.com/flakyCode/"},
      {site.ReflowURL("5555"), KindUpstream, "douyin reflow/info: 接口返回错误 (status_code 10001): 系统繁忙"},
  };
  for (const auto& c : cases) {
    auto got = LookupDouyinChatRoom(Context::Background(), links, c.input);
    ASSERT_FALSE(got) << c.input << " gave " << *got;
    EXPECT_EQ(got.error().Kind(), c.kind) << c.input;
    EXPECT_EQ(got.error().Text(), c.message) << c.input;
  }
  // The sentinels stay reachable for callers that match them.
  EXPECT_TRUE(Is(LookupDouyinChatRoom(Context::Background(), links, "https://live.douyin.com").error(),
                 live::ErrDouyinNoRoom));
  EXPECT_TRUE(Is(LookupDouyinChatRoom(Context::Background(), links, "https://v.douyin.com/userCode/").error(),
                 live::ErrDouyinUserPage));
  EXPECT_TRUE(Is(LookupDouyinChatRoom(Context::Background(), links, site.ReflowURL("1234")).error(),
                 live::ErrDouyinRoomGone));
}
