// The VOD catalogue's answer (the field names of the Apple CMS V10 collection API) and its
// normalisation into the records the interface shows. Pure functions over text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/vod.hpp"

namespace skyvane::service {

struct vodUpstreamItem {
  std::int64_t vod_id = 0;
  std::string vod_name, vod_sub, vod_pic, vod_remarks, type_name, vod_year, vod_area, vod_lang, vod_actor,
      vod_director, vod_class, vod_blurb, vod_content, vod_score, vod_pubdate;
  std::int64_t vod_total = 0;
  std::string vod_play_from, vod_play_url;
};

struct vodUpstreamResponse {
  std::int64_t code = 0;  // 1 means success
  std::string msg;
  std::int64_t page = 0, pagecount = 0, total = 0;
  std::vector<vodUpstreamItem> list;
};

// Decodes the catalogue's JSON strictly: numbers must be JSON integers and strings JSON
// strings (null leaves the zero value); member names match without regard to case; unknown
// members are ignored. The error names what did not fit.
Result<vodUpstreamResponse> decodeVodUpstream(std::string_view body);

model::VodItem toItem(const vodUpstreamItem& in);

// Catalogue prose as one clean line: tags removed, character references decoded, line
// breaks dropped, runs of spaces made single.
std::string cleanVodText(std::string_view s);

// Splits the packed play lists: lines separated by "$$$", episodes by "#", each episode
// "title$address" (or just an address).
std::vector<model::VodSource> parseVodSources(std::string_view play_from, std::string_view play_url);

}  // namespace skyvane::service
