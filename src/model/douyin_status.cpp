#include "model/douyin_status.hpp"

namespace skyvane::model {

json::value ToJSON(const DouyinStatus& s) {
  json::object o;
  o["code"] = s.Code;
  o["live"] = s.Live ? json::value(*s.Live) : json::value(nullptr);
  o["room_id"] = s.RoomID;
  o["user_unique_id"] = s.UserUniqueID;
  o["anchor_name"] = s.AnchorName;
  o["title"] = s.Title;
  o["avatar"] = s.Avatar;
  o["room"] = s.RoomIDOrURL;
  return o;
}

}  // namespace skyvane::model
