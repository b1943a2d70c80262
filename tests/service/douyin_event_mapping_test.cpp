#include <gtest/gtest.h>

#include "service/douyin_event_mapping.hpp"

namespace skyvane::service {
namespace {

namespace dy = danmaku::douyin;

dy::pb::User FullUser() {
  dy::pb::User u;
  u.set_id(1234567890123ULL);
  u.set_short_id(55);
  u.set_nickname("观众乙");
  u.set_gender(2);
  u.set_signature("你好");
  u.set_level(12);
  u.mutable_avatar_thumb()->add_url_list_list("https://img.example/u1.jpg");
  u.mutable_avatar_thumb()->add_url_list_list("https://img.example/u2.jpg");
  u.set_city("杭州");
  u.set_location_city("  上海 ");
  u.mutable_follow_info()->set_following_count(10);
  u.mutable_follow_info()->set_follower_count(20);
  u.mutable_pay_grade()->set_level(30);
  u.mutable_fans_club()->mutable_data()->set_club_name("甲家族");
  u.mutable_fans_club()->mutable_data()->set_level(7);
  u.mutable_noble_info()->set_noble_level(3);
  u.mutable_noble_info()->set_noble_name("子爵");
  u.mutable_user_vip_info()->set_vip_level(4);
  u.set_display_id(" dy_display ");
  u.set_sec_uid("MS4wLj");
  u.set_verified_content(" 认证 ");
  return u;
}

dy::ReceivedMessage Received(std::string method, std::string payload) {
  dy::ReceivedMessage m;
  m.Room = dy::RoomInfo{"7001", "主播甲", "标题", "https://img.example/a.jpg"};
  m.Message = dy::WebcastMessage{std::move(method), std::move(payload)};
  m.ReceivedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  return m;
}

TEST(DouyinEventMappingTest, UserFieldsFromAFullRecord) {
  danmaku::DanmakuEvent ev;
  fillDanmakuUser(ev, FullUser());
  EXPECT_EQ(ev.User, "观众乙");
  EXPECT_EQ(ev.UserID, "1234567890123");
  EXPECT_EQ(ev.Avatar, "https://img.example/u1.jpg");
  EXPECT_EQ(ev.Level, 12);
  EXPECT_EQ(ev.PayLevel, 30u);
  EXPECT_EQ(ev.Gender, 2);
  EXPECT_EQ(ev.FansClubName, "甲家族");
  EXPECT_EQ(ev.FansClubLevel, 7);
  EXPECT_EQ(ev.NobleLevel, 3u);
  EXPECT_EQ(ev.NobleName, "子爵");
  EXPECT_EQ(ev.VipLevel, 4u);
  EXPECT_EQ(ev.DisplayID, "dy_display");
  EXPECT_EQ(ev.SecUID, "MS4wLj");
  EXPECT_EQ(ev.Signature, "你好");
  EXPECT_EQ(ev.Region, "上海");
  EXPECT_EQ(ev.Verified, "认证");
  EXPECT_EQ(ev.Following, 10u);
  EXPECT_EQ(ev.Followers, 20u);
}

TEST(DouyinEventMappingTest, UserFallbacks) {
  dy::pb::User u;
  u.set_display_id("   ");
  u.set_short_id(123);
  u.set_location_city(" ");
  u.set_city(" 杭州 ");
  danmaku::DanmakuEvent ev;
  fillDanmakuUser(ev, u);
  EXPECT_EQ(ev.DisplayID, "123");
  EXPECT_EQ(ev.Region, "杭州");
  EXPECT_EQ(ev.UserID, "") << "id 0 is no id";
}

TEST(DouyinEventMappingTest, MessagesTable) {
  dy::pb::ChatMessage chat;
  chat.set_content("晚上好");
  *chat.mutable_user() = FullUser();
  dy::pb::GiftMessage combo;
  combo.set_combo_count(5);
  combo.mutable_gift()->set_name("小心心");
  *combo.mutable_user() = FullUser();
  dy::pb::GiftMessage counted;
  counted.set_repeat_count(3);
  counted.set_combo_count(5);
  dy::pb::LikeMessage like;
  like.set_count(8);
  *like.mutable_user() = FullUser();
  dy::pb::MemberMessage member_desc;
  member_desc.set_action_description("来了");
  member_desc.set_pop_str("欢迎");
  dy::pb::MemberMessage member_pop;
  member_pop.set_pop_str("欢迎");
  dy::pb::SocialMessage follow;
  follow.set_action(1);
  *follow.mutable_user() = FullUser();
  dy::pb::SocialMessage share;
  share.set_action(2);
  *share.mutable_user() = FullUser();

  struct Case {
    const char* name;
    std::string method, payload;
    std::string type, content, gift;
    std::uint64_t count;
    std::string user;
  };
  std::vector<Case> cases = {
      {"chat", "WebcastChatMessage", chat.SerializeAsString(), "chat", "晚上好", "", 0, "观众乙"},
      {"gift count 0 takes combo", "WebcastGiftMessage", combo.SerializeAsString(), "gift", "", "小心心", 5, "观众乙"},
      {"gift count wins", "WebcastGiftMessage", counted.SerializeAsString(), "gift", "", "", 3, ""},
      {"like", "WebcastLikeMessage", like.SerializeAsString(), "like", "", "", 8, "观众乙"},
      {"member description", "WebcastMemberMessage", member_desc.SerializeAsString(), "member", "来了", "", 0, ""},
      {"member pop text", "WebcastMemberMessage", member_pop.SerializeAsString(), "member", "欢迎", "", 0, ""},
      {"follow", "WebcastSocialMessage", follow.SerializeAsString(), "follow", "", "", 0, "观众乙"},
      {"social action 2", "WebcastSocialMessage", share.SerializeAsString(), "other", "", "", 0, ""},
      {"unknown method", "WebcastRoomUserSeqMessage", chat.SerializeAsString(), "other", "", "", 0, ""},
      {"undecodable payload", "WebcastChatMessage", std::string("\xff\xff\xff", 3), "other", "", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ev = toDanmakuEvent(Received(c.method, c.payload));
    EXPECT_EQ(ev.Type, c.type);
    EXPECT_EQ(ev.Method, c.method);
    EXPECT_EQ(ev.TS, 1700000000);
    EXPECT_EQ(ev.Room.ID, "7001");
    EXPECT_EQ(ev.Room.Name, "主播甲");
    EXPECT_EQ(ev.Room.Avatar, "https://img.example/a.jpg");
    EXPECT_EQ(ev.Content, c.content);
    EXPECT_EQ(ev.GiftName, c.gift);
    EXPECT_EQ(ev.Count, c.count);
    EXPECT_EQ(ev.User, c.user);
    if (c.type == "other") {
      EXPECT_EQ(ev.UserID, "");
    }
  }
}

}  // namespace
}  // namespace skyvane::service
