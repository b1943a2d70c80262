// Reducing what a user pastes for a Douyin room to the room's web_rid (the id of
// live.douyin.com/<web_rid>, which our chat client connects with).
#pragma once

#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "live/douyin_link.hpp"

namespace skyvane::danmaku {

// The room the chat client is asked to join. A bare id (letters, digits, "_") is used as it
// is; anything else is a link in one of the forms `links` reads (room page, share text,
// v.douyin.com short link, reflow page, www.douyin.com live paths), so the chat accepts
// exactly what the live parse does. Errors keep the resolver's text; a link that names no
// room (user page, address without an id, unknown form, a short link to a video) has kind
// invalid_input, a failed request (short link, reflow/info) kind upstream. `room` is trimmed
// and must not be blank.
Result<std::string> LookupDouyinChatRoom(const Context& ctx, const live::douyinLinkResolver& links,
                                         std::string_view room);

// The archive listing's room filter, made without any request: the run of letters, digits
// and underscores after "live.douyin.com/" when the text holds it; otherwise the last path
// element of the text before any "?" or "#" (which also serves other platforms' addresses).
// Blank stays "".
std::string ExtractDouyinRoomID(std::string_view room);

}  // namespace skyvane::danmaku
