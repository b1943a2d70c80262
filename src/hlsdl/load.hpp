// From a playlist address to the list of segments to download: master playlists are
// followed to their best variant, keys are fetched, unsupported streams are refused here,
// before any segment is requested.
#pragma once

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hlsdl/fetch.hpp"

namespace skyvane::hlsdl {

// Master playlists chosen one inside another at most this deep; real sites use one level.
inline constexpr int kMaxMasterDepth = 4;

// A media playlist without #EXT-X-ENDLIST: a live or still growing event stream.
inline constexpr std::string_view kLiveRefused =
    "该地址是直播或仍在更新的播放列表（没有结束标记），影视下载只支持点播视频，无法下载直播";

// The segments of the stream at `url`; a live playlist is refused (kLiveRefused).
Result<std::vector<Segment>> loadMediaPlaylist(const Context& ctx, Downloader& dl, const std::string& url);

// The media playlist walk over already fetched text (`base` is its final address).
Result<std::vector<Segment>> parseMediaPlaylist(const Context& ctx, Downloader& dl, std::string_view text,
                                                std::string_view base);

}  // namespace skyvane::hlsdl
