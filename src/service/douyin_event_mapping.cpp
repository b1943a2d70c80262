#include "service/douyin_event_mapping.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace skyvane::service {

namespace dy = danmaku::douyin;

void fillDanmakuUser(danmaku::DanmakuEvent& ev, const dy::pb::User& u) {
  ev.User = u.nickname();
  if (u.id() != 0) ev.UserID = fmt::format("{}", u.id());
  if (u.has_avatar_thumb() && u.avatar_thumb().url_list_list_size() > 0) {
    ev.Avatar = u.avatar_thumb().url_list_list(0);
  }
  ev.Level = u.level();
  if (u.has_pay_grade()) ev.PayLevel = static_cast<std::uint64_t>(u.pay_grade().level());
  ev.Gender = u.gender();
  if (u.has_fans_club() && u.fans_club().has_data()) {
    ev.FansClubName = u.fans_club().data().club_name();
    ev.FansClubLevel = u.fans_club().data().level();
  }
  if (u.has_noble_info()) {
    ev.NobleLevel = u.noble_info().noble_level();
    ev.NobleName = u.noble_info().noble_name();
  }
  if (u.has_user_vip_info()) ev.VipLevel = u.user_vip_info().vip_level();
  ev.DisplayID = Trimmed(u.display_id());
  if (ev.DisplayID.empty() && u.short_id() != 0) ev.DisplayID = fmt::format("{}", u.short_id());
  ev.SecUID = u.sec_uid();
  ev.Signature = u.signature();
  ev.Region = Trimmed(u.location_city());
  if (ev.Region.empty()) ev.Region = Trimmed(u.city());
  ev.Verified = Trimmed(u.verified_content());
  if (u.has_follow_info()) {
    ev.Following = u.follow_info().following_count();
    ev.Followers = u.follow_info().follower_count();
  }
}

namespace {

template <typename Msg>
bool decode(const dy::ReceivedMessage& msg, Msg& out) {
  return out.ParseFromString(msg.Message.Payload);
}

template <typename Msg>
void fillUserOf(danmaku::DanmakuEvent& ev, const Msg& m) {
  if (m.has_user()) fillDanmakuUser(ev, m.user());
}

}  // namespace

danmaku::DanmakuEvent toDanmakuEvent(const dy::ReceivedMessage& msg) {
  danmaku::DanmakuEvent ev;
  ev.Type = std::string(danmaku::TypeOther);
  ev.Method = msg.Message.Method;
  ev.TS = std::chrono::duration_cast<std::chrono::seconds>(msg.ReceivedAt.time_since_epoch()).count();
  ev.Room = danmaku::DanmakuRoom{msg.Room.ID, msg.Room.Name, msg.Room.Title, msg.Room.Avatar};
  const auto& method = msg.Message.Method;
  if (method == "WebcastChatMessage") {
    dy::pb::ChatMessage m;
    if (!decode(msg, m)) return ev;
    ev.Type = std::string(danmaku::TypeChat);
    ev.Content = m.content();
    fillUserOf(ev, m);
  } else if (method == "WebcastGiftMessage") {
    dy::pb::GiftMessage m;
    if (!decode(msg, m)) return ev;
    ev.Type = std::string(danmaku::TypeGift);
    ev.GiftName = m.gift().name();
    ev.Count = m.repeat_count() != 0 ? m.repeat_count() : m.combo_count();
    fillUserOf(ev, m);
  } else if (method == "WebcastLikeMessage") {
    dy::pb::LikeMessage m;
    if (!decode(msg, m)) return ev;
    ev.Type = std::string(danmaku::TypeLike);
    ev.Count = m.count();
    fillUserOf(ev, m);
  } else if (method == "WebcastMemberMessage") {
    dy::pb::MemberMessage m;
    if (!decode(msg, m)) return ev;
    ev.Type = std::string(danmaku::TypeMember);
    ev.Content = m.action_description().empty() ? m.pop_str() : m.action_description();
    fillUserOf(ev, m);
  } else if (method == "WebcastSocialMessage") {
    dy::pb::SocialMessage m;
    if (!decode(msg, m) || m.action() != 1) return ev;
    ev.Type = std::string(danmaku::TypeFollow);
    fillUserOf(ev, m);
  }
  return ev;
}

}  // namespace skyvane::service
