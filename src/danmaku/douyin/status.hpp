// The live status record of a Douyin room and the parse half of the status check: the
// answer of the web API's room enter call turned into a status code and the anchor's data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::danmaku::douyin {

inline constexpr std::string_view StatusOnline = "online";
inline constexpr std::string_view StatusOffline = "offline";
inline constexpr std::string_view StatusAccountNoRoom = "account_no_room";
inline constexpr std::string_view StatusNotFound = "not_found";
inline constexpr std::string_view StatusUnknown = "unknown";

// The two soft failures: the record that comes with them still says what is known.
extern const Error ErrRoomNotFound;       // "直播间不存在"
extern const Error ErrStatusUnconfirmed;  // "直播状态暂时无法确认"
bool IsSoftStatusError(const Error& err);

struct LiveStatus {
  std::string Code{StatusUnknown};
  std::optional<bool> Live;  // absent for "unknown" and "not_found"
  std::string RoomID;        // Douyin's numeric room id
  std::string UserUniqueID;  // the anchor's user id
  std::string AnchorName;
  std::string Title;
  std::string Avatar;
};

// A status and the error of the check. With a soft error the status is still meaningful;
// with any other error it is "unknown".
struct StatusAnswer {
  LiveStatus Status;
  std::optional<Error> Err;
};

// Reads the enter call's JSON. A room entry with status 2 is online, any other room entry
// offline; no room entry but an anchor profile means the account has no room; neither means
// the room does not exist. An answer we cannot read is "unknown" with ErrStatusUnconfirmed.
StatusAnswer ParseRoomEnter(std::string_view body);

}  // namespace skyvane::danmaku::douyin
