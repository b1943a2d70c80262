// Video-on-demand records answered to the interface: catalogue search results with their
// play lines and episodes, and the state of a download job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace skyvane::model {

struct VodEpisode {
  std::string Name;
  std::string URL;
  bool operator==(const VodEpisode&) const = default;
};

// One play line of an item: its upstream code, display name and episodes.
struct VodSource {
  std::string Code;
  std::string Name;
  std::vector<VodEpisode> Episodes;
  bool operator==(const VodSource&) const = default;
};

struct VodItem {
  std::int64_t ID = 0;
  std::string Name, Sub, Pic, Remarks, TypeName, Year, Area, Lang, Actor, Director, Class, Blurb, Content, Score,
      Pubdate;
  std::int64_t Total = 0;
  std::vector<VodSource> Sources;
};

struct VodSearchResult {
  std::int64_t Page = 0;
  std::int64_t PageCount = 0;
  std::int64_t Total = 0;
  std::vector<VodItem> List;
};

struct VodDownloadInfo {
  std::string JobID;
  std::string State;  // "running", "ok" or "error"
  double Percent = 0;
  std::string Name;
  std::string Error;  // left out when empty
};

// Keys in field order, snake_case.
json::value ToJson(const VodSearchResult& r);
json::value ToJson(const VodItem& item);
json::value ToJson(const VodDownloadInfo& info);

}  // namespace skyvane::model
