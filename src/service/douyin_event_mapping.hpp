// Turning a Douyin Webcast message into a danmaku event. Five message types are decoded;
// everything else, and any payload that does not decode, becomes an "other" event that
// keeps only the method, the time and the room.
#pragma once

#include "danmaku/douyin/live_client.hpp"
#include "danmaku/douyin/webcast.pb.h"
#include "danmaku/event.hpp"

namespace skyvane::service {

danmaku::DanmakuEvent toDanmakuEvent(const danmaku::douyin::ReceivedMessage& msg);

// The sender's fields from a Webcast user record (nickname first).
void fillDanmakuUser(danmaku::DanmakuEvent& ev, const danmaku::douyin::pb::User& user);

}  // namespace skyvane::service
