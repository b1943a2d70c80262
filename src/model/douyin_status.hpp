// The answer of the Douyin live status route.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace skyvane::model {

struct DouyinStatus {
  std::string Code;  // online, offline, account_no_room, not_found, unknown
  std::optional<bool> Live;  // null when the client has no answer
  std::string RoomID;
  std::string UserUniqueID;
  std::string AnchorName;
  std::string Title;
  std::string Avatar;
  std::string RoomIDOrURL;  // the room asked about, after extraction
};

// Every key is written; `live` is null when unknown.
json::value ToJSON(const DouyinStatus& s);

}  // namespace skyvane::model
