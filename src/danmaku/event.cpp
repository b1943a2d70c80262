#include "danmaku/event.hpp"

#include <algorithm>
#include <type_traits>

#include "core/json_writer.hpp"

namespace skyvane::danmaku {

namespace {

void PutString(json::object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

template <typename N>
void PutNumber(json::object& o, std::string_view key, N v) {
  if (v != 0) o[key] = v;
}

}  // namespace

bool IsEventType(std::string_view type) {
  return std::find(kEventTypes.begin(), kEventTypes.end(), type) != kEventTypes.end();
}

DanmakuEvent ToOwned(const DanmakuEventView& v) {
  DanmakuEvent e;
  e.Type = v.Type;
  e.Method = v.Method;
  e.User = v.User;
  e.UserID = v.UserID;
  e.Avatar = v.Avatar;
  e.Level = v.Level;
  e.PayLevel = v.PayLevel;
  e.Gender = v.Gender;
  e.FansClubName = v.FansClubName;
  e.FansClubLevel = v.FansClubLevel;
  e.NobleLevel = v.NobleLevel;
  e.NobleName = v.NobleName;
  e.VipLevel = v.VipLevel;
  e.DisplayID = v.DisplayID;
  e.SecUID = v.SecUID;
  e.Signature = v.Signature;
  e.Region = v.Region;
  e.Verified = v.Verified;
  e.Following = v.Following;
  e.Followers = v.Followers;
  e.Content = v.Content;
  e.GiftName = v.GiftName;
  e.Count = v.Count;
  e.Room = {std::string(v.Room.ID), std::string(v.Room.Name), std::string(v.Room.Title),
            std::string(v.Room.Avatar)};
  e.Message = v.Message;
  e.TS = v.TS;
  return e;
}

json::value ToJson(const DanmakuEvent& ev) {
  json::object o;
  o["type"] = ev.Type;
  PutString(o, "method", ev.Method);
  PutString(o, "user", ev.User);
  PutString(o, "user_id", ev.UserID);
  PutString(o, "avatar", ev.Avatar);
  PutNumber(o, "level", ev.Level);
  PutNumber(o, "pay_level", ev.PayLevel);
  PutNumber(o, "gender", ev.Gender);
  PutString(o, "fans_club_name", ev.FansClubName);
  PutNumber(o, "fans_club_level", ev.FansClubLevel);
  PutNumber(o, "noble_level", ev.NobleLevel);
  PutString(o, "noble_name", ev.NobleName);
  PutNumber(o, "vip_level", ev.VipLevel);
  PutString(o, "display_id", ev.DisplayID);
  PutString(o, "sec_uid", ev.SecUID);
  PutString(o, "signature", ev.Signature);
  PutString(o, "region", ev.Region);
  PutString(o, "verified", ev.Verified);
  PutNumber(o, "following_count", ev.Following);
  PutNumber(o, "follower_count", ev.Followers);
  PutString(o, "content", ev.Content);
  PutString(o, "gift_name", ev.GiftName);
  PutNumber(o, "count", ev.Count);
  json::object room;
  PutString(room, "id", ev.Room.ID);
  PutString(room, "name", ev.Room.Name);
  PutString(room, "title", ev.Room.Title);
  PutString(room, "avatar", ev.Room.Avatar);
  o["room"] = std::move(room);
  PutString(o, "message", ev.Message);
  o["ts"] = ev.TS;
  return o;
}

// The members of ToJson in the same order with the same omissions, streamed.
void WriteEvent(json::Writer& w, const DanmakuEvent& ev) {
  auto str = [&](std::string_view key, const std::string& v) {
    if (!v.empty()) w.Key(key).String(v);
  };
  auto num = [&](std::string_view key, auto v) {
    if (v == 0) return;
    if constexpr (std::is_signed_v<decltype(v)>) {
      w.Key(key).Int(v);
    } else {
      w.Key(key).Uint(v);
    }
  };
  w.BeginObject();
  w.Key("type").String(ev.Type);
  str("method", ev.Method);
  str("user", ev.User);
  str("user_id", ev.UserID);
  str("avatar", ev.Avatar);
  num("level", ev.Level);
  num("pay_level", ev.PayLevel);
  num("gender", ev.Gender);
  str("fans_club_name", ev.FansClubName);
  num("fans_club_level", ev.FansClubLevel);
  num("noble_level", ev.NobleLevel);
  str("noble_name", ev.NobleName);
  num("vip_level", ev.VipLevel);
  str("display_id", ev.DisplayID);
  str("sec_uid", ev.SecUID);
  str("signature", ev.Signature);
  str("region", ev.Region);
  str("verified", ev.Verified);
  num("following_count", ev.Following);
  num("follower_count", ev.Followers);
  str("content", ev.Content);
  str("gift_name", ev.GiftName);
  num("count", ev.Count);
  w.Key("room").BeginObject();
  str("id", ev.Room.ID);
  str("name", ev.Room.Name);
  str("title", ev.Room.Title);
  str("avatar", ev.Room.Avatar);
  w.EndObject();
  str("message", ev.Message);
  w.Key("ts").Int(ev.TS);
  w.EndObject();
}

std::string EncodeEvent(const DanmakuEvent& ev) {
  std::string out;
  json::Writer w(out);
  WriteEvent(w, ev);
  return out;
}

}  // namespace skyvane::danmaku
