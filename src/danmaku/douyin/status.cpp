#include "danmaku/douyin/status.hpp"

#include "core/json_path.hpp"

namespace skyvane::danmaku::douyin {

const Error ErrRoomNotFound = Error::New("直播间不存在");
const Error ErrStatusUnconfirmed = Error::New("直播状态暂时无法确认");

bool IsSoftStatusError(const Error& err) { return Is(err, ErrRoomNotFound) || Is(err, ErrStatusUnconfirmed); }

namespace {

std::string firstURL(const JsonView& image) { return image.Get("url_list[0]").StrOr(); }

// Fills the anchor fields that are still empty from a user profile.
void fillAnchor(LiveStatus& st, const JsonView& user) {
  if (!user.Exists()) return;
  if (st.UserUniqueID.empty()) st.UserUniqueID = user.Get("id_str").StrOr();
  if (st.AnchorName.empty()) st.AnchorName = user.Get("nickname").StrOr();
  if (st.Avatar.empty()) st.Avatar = firstURL(user.Get("avatar_thumb"));
}

}  // namespace

StatusAnswer ParseRoomEnter(std::string_view body) {
  StatusAnswer ans;
  auto doc = JsonDoc::Parse(body, "douyin room enter");
  if (!doc) {
    ans.Err = ErrStatusUnconfirmed;
    return ans;
  }
  auto code = doc->Get("status_code").Int();
  auto data = doc->Get("data");
  if (!code || *code != 0 || !data.Object()) {
    ans.Err = ErrStatusUnconfirmed;
    return ans;
  }
  auto rooms = data.Get("data").Items();
  auto anchor = data.Get("user");
  LiveStatus& st = ans.Status;
  if (!rooms.empty()) {
    const auto& room = rooms.front();
    st.RoomID = room.Get("id_str").StrOr();
    st.Title = room.Get("title").StrOr();
    bool live = room.Get("status").IntOr(0) == 2;
    st.Code = live ? StatusOnline : StatusOffline;
    st.Live = live;
    fillAnchor(st, room.Get("owner"));
    fillAnchor(st, anchor);
    return ans;
  }
  if (anchor.Exists() && !anchor.Get("id_str").StrOr().empty()) {
    st.Code = StatusAccountNoRoom;
    st.Live = false;
    fillAnchor(st, anchor);
    return ans;
  }
  st.Code = StatusNotFound;
  ans.Err = ErrRoomNotFound;
  return ans;
}

}  // namespace skyvane::danmaku::douyin
