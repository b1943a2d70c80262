#include "danmaku/douyin_room.hpp"

#include <algorithm>

#include "core/strings.hpp"
#include "live/hosts.hpp"
#include "net/outside_failure.hpp"

namespace skyvane::danmaku {

namespace {

bool IsDouyinRoomWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Refusals that say the link itself is wrong: asking again will not help.
bool IsDouyinLinkRefusal(const Error& err) {
  return Is(err, live::ErrDouyinUserPage) || Is(err, live::ErrDouyinNoRoom) || Is(err, live::ErrDouyinShortNotRoom);
}

}  // namespace

Result<std::string> LookupDouyinChatRoom(const Context& ctx, const live::douyinLinkResolver& links,
                                         std::string_view room) {
  std::string_view s = TrimSpace(room);
  if (!s.empty() && std::all_of(s.begin(), s.end(), IsDouyinRoomWordByte)) return std::string(s);
  // What the text says is read before any request, so that an unreadable link is the user's
  // to fix rather than a failure worth retrying.
  if (auto link = live::classifyDouyinLink(s); !link) {
    return Fail(Error::Kinded(KindInvalidInput, link.error().Text(), link.error()));
  }
  auto rid = links.webRid(ctx, s);
  if (!rid) {
    // What is known to stay so is refused: a link that names no room, a dead short link (a 4xx
    // other than time-out or rate limit), a room the platform says does not exist. Anything else
    // (network, 5xx, a busy or verifying answer) is worth another try.
    const Error& e = rid.error();
    const auto f = net::FindOutsideFailure(e);
    const bool dead_link = f && f->kind == net::OutsideKind::Status && f->status >= 400 && f->status < 500 &&
                           f->status != 408 && f->status != 429;
    const bool permanent = IsDouyinLinkRefusal(e) || dead_link || Is(e, live::ErrDouyinRoomGone);
    const auto kind = permanent ? KindInvalidInput : KindUpstream;
    return Fail(Error::Kinded(kind, rid.error().Text(), rid.error()));
  }
  return rid;
}

std::string ExtractDouyinRoomID(std::string_view room) {
  std::string_view s = TrimSpace(room);
  if (s.empty()) return {};
  const std::string marker = std::string(live::hosts::kDouyinLive) + "/";
  for (auto at = s.find(marker); at != std::string_view::npos; at = s.find(marker, at + 1)) {
    std::size_t b = at + marker.size(), e = b;
    while (e < s.size() && IsDouyinRoomWordByte(s[e])) ++e;
    if (e > b) return std::string(s.substr(b, e - b));
  }
  if (auto q = s.find('?'); q != std::string_view::npos) s = s.substr(0, q);
  if (auto h = s.find('#'); h != std::string_view::npos) s = s.substr(0, h);
  s = TrimSpace(s);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (auto slash = s.rfind('/'); slash != std::string_view::npos) s = s.substr(slash + 1);
  return std::string(s);
}

}  // namespace skyvane::danmaku
