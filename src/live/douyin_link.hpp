// Douyin live links as users paste them, brought to the room's web_rid (the number of
// live.douyin.com/<web_rid>): room pages, share texts with a v.douyin.com short link, the
// app's reflow pages and the live paths of www.douyin.com.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace skyvane::live {

// A room address that names no room ("https://live.douyin.com").
extern const Error ErrDouyinNoRoom;
// A link to a user's home page, which the share sheet also produces.
extern const Error ErrDouyinUserPage;
// A short link that leads somewhere other than a room (a video, a topic); the error shown
// wraps it with the page it led to.
extern const Error ErrDouyinShortNotRoom;
// reflow/info says the room does not exist (status_code 10011).
extern const Error ErrDouyinRoomGone;  // "抖音直播间不存在"

// What a link says before any request is made.
struct douyinLink {
  enum class Kind {
    WebRid,  // the room's web_rid is in the address
    RoomID,  // a reflow page: the internal room id, its web_rid comes from reflow/info
    Short,   // v.douyin.com: where it redirects decides
  };
  Kind kind;
  std::string value;  // web_rid, room id, or the short link itself
};

// True when `text` holds a Douyin live link of any form that classifyDouyinLink reads.
// Case-sensitive like every room address acceptance.
bool matchDouyinLiveLink(std::string_view text);

// The first Douyin link in `text` (an address or a whole share text), classified.
Result<douyinLink> classifyDouyinLink(std::string_view text);

// The web_rid in a reflow/info answer (data.room.owner.web_rid).
Result<std::string> parseReflowInfo(std::string_view body);

struct douyinLinkOptions {
  // Origin rewrites ("https://v.douyin.com" → "http://127.0.0.1:4711") so tests can answer
  // for the platform's hosts; with `only_mapped_origins` every other origin is refused.
  std::map<std::string, std::string, std::less<>> origins;
  bool only_mapped_origins = false;
  std::chrono::milliseconds timeout{10000};
};

class douyinLinkResolver {
 public:
  douyinLinkResolver() : douyinLinkResolver(douyinLinkOptions{}) {}
  explicit douyinLinkResolver(douyinLinkOptions o);

  // The web_rid of the room `text` points at. Requests are made only for short links (one
  // redirect, not followed) and reflow pages (reflow/info).
  Result<std::string> webRid(const Context& ctx, std::string_view text) const;

 private:
  Result<std::string> fromLink(const Context& ctx, const douyinLink& link, int hops) const;
  Result<std::string> redirectTarget(const Context& ctx, const std::string& url) const;
  Result<std::string> reflowWebRid(const Context& ctx, const std::string& room_id) const;
  Result<std::string> mapped(std::string_view url) const;

  // Resolved links, kept a while: a watched room given as a share text is not resolved
  // again at every poll. Shared by copies of the resolver.
  struct Memo;
  douyinLinkOptions opts_;
  std::shared_ptr<Memo> memo_;
};

}  // namespace skyvane::live
