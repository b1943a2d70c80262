// The one record every live chat message becomes, whatever platform it came from. The same
// JSON form travels over the live WebSocket and fills the archive files, one object a line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace skyvane::json {
class Writer;
}

namespace skyvane::danmaku {

// The room an event belongs to; every member is left out of the JSON when empty.
template <typename Str>
struct BasicDanmakuRoom {
  Str ID;
  Str Name;  // anchor name
  Str Title;
  Str Avatar;  // anchor avatar
};

// Owning events use std::string; the archive readers decode into string_view events that
// point into the parser's buffers, so that scanning a large file copies nothing it drops.
template <typename Str>
struct BasicDanmakuEvent {
  Str Type;
  Str Method;
  Str User;
  Str UserID;
  Str Avatar;
  std::int32_t Level = 0;
  std::uint64_t PayLevel = 0;
  std::int32_t Gender = 0;
  Str FansClubName;
  std::int32_t FansClubLevel = 0;
  std::uint64_t NobleLevel = 0;
  Str NobleName;
  std::uint64_t VipLevel = 0;
  Str DisplayID;
  Str SecUID;
  Str Signature;
  Str Region;
  Str Verified;
  std::uint64_t Following = 0;
  std::uint64_t Followers = 0;
  Str Content;
  Str GiftName;
  std::uint64_t Count = 0;
  BasicDanmakuRoom<Str> Room;
  Str Message;
  std::int64_t TS = 0;  // Unix seconds

  bool IsFansClubMember() const { return FansClubLevel > 0; }
  bool IsNobleMember() const { return NobleLevel != 0; }
};

using DanmakuRoom = BasicDanmakuRoom<std::string>;
using DanmakuEvent = BasicDanmakuEvent<std::string>;
using DanmakuEventView = BasicDanmakuEvent<std::string_view>;

// The eleven event types.
inline constexpr std::string_view TypeChat = "chat";
inline constexpr std::string_view TypeGift = "gift";
inline constexpr std::string_view TypeLike = "like";
inline constexpr std::string_view TypeMember = "member";
inline constexpr std::string_view TypeFollow = "follow";
inline constexpr std::string_view TypeSuperChat = "super_chat";
inline constexpr std::string_view TypeGuard = "guard";
inline constexpr std::string_view TypeOther = "other";
inline constexpr std::string_view TypeStatus = "status";
inline constexpr std::string_view TypeSystem = "system";
inline constexpr std::string_view TypeError = "error";
inline constexpr std::array<std::string_view, 11> kEventTypes = {
    TypeChat, TypeGift, TypeLike, TypeMember, TypeFollow, TypeSuperChat,
    TypeGuard, TypeOther, TypeStatus, TypeSystem, TypeError};
bool IsEventType(std::string_view type);

DanmakuEvent ToOwned(const DanmakuEventView& v);

// JSON object in field order: `type`, `room` and `ts` always, every other member only
// when it is not empty or zero.
json::value ToJson(const DanmakuEvent& ev);
// The same object as compact text with the HTML-safe escapes (no line feed).
std::string EncodeEvent(const DanmakuEvent& ev);
// The same object written into a larger document.
void WriteEvent(json::Writer& w, const DanmakuEvent& ev);

// Decodes one JSON object into an event. Unknown members are ignored and null leaves a
// field empty; anything else of the wrong type (a string for `ts`, 1.5 or an out-of-range
// number for `level`, a negative `count`) makes the text no event at all. Invalid UTF-8
// inside strings becomes U+FFFD.
std::optional<DanmakuEvent> DecodeEvent(std::string_view text);

}  // namespace skyvane::danmaku
