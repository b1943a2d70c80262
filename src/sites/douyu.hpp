// Douyu live rooms (www.douyu.com).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url.hpp>

#include "sites/site.hpp"

namespace skyvane::sites::douyu {

inline constexpr std::string_view kName = "douyu";
inline constexpr std::string_view kHost = "douyu.com";
inline constexpr std::string_view kLegacyHost = "douyutv.com";

struct Endpoints {
  std::string web = "https://www.douyu.com";
};

// The room number, or the room's vanity name or "topic/<n>" (resolved through that page).
std::optional<std::string> RoomID(const boost::urls::url_view& room);

// Room page: the room number it embeds.
Result<std::string> ParseRoomPage(std::string_view html);

// betard: anchor, title, live (a replay loop is not live).
Result<Info> ParseBetard(std::string_view body);

// getEncryption: the material of the play signature.
struct Encryption {
  std::string rand_str;
  std::string key;
  std::string enc_data;
  std::int64_t enc_time = 0;
  bool is_special = false;
};
Result<Encryption> ParseEncryption(std::string_view body);
// auth = MD5 chain: rand_str hashed with key enc_time times, then once more with key and,
// unless is_special, room id and the request time (Unix seconds).
std::string SignAuth(const Encryption& enc, std::string_view rid, std::int64_t tt);

// getH5PlayV1: the FLV address (rtmp_url + "/" + rtmp_live).
Result<boost::urls::url> ParseH5Play(std::string_view body);

// The device id: the cookie's dy_did when it has one, else a fixed anonymous id.
std::string DeviceID(std::string_view cookie);

LiveFactory Factory(Endpoints endpoints = {});

}  // namespace skyvane::sites::douyu
