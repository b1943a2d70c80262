#include "model/vod.hpp"

namespace skyvane::model {

namespace {

json::value ToJson(const VodSource& s) {
  json::array episodes;
  episodes.reserve(s.Episodes.size());
  for (const auto& e : s.Episodes) episodes.push_back(json::object{{"name", e.Name}, {"url", e.URL}});
  return json::object{{"code", s.Code}, {"name", s.Name}, {"episodes", std::move(episodes)}};
}

}  // namespace

json::value ToJson(const VodItem& it) {
  json::array sources;
  sources.reserve(it.Sources.size());
  for (const auto& s : it.Sources) sources.push_back(ToJson(s));
  return json::object{
      {"id", it.ID},          {"name", it.Name},         {"sub", it.Sub},
      {"pic", it.Pic},        {"remarks", it.Remarks},   {"type_name", it.TypeName},
      {"year", it.Year},      {"area", it.Area},         {"lang", it.Lang},
      {"actor", it.Actor},    {"director", it.Director}, {"class", it.Class},
      {"blurb", it.Blurb},    {"content", it.Content},   {"score", it.Score},
      {"pubdate", it.Pubdate}, {"total", it.Total},      {"sources", std::move(sources)},
  };
}

json::value ToJson(const VodSearchResult& r) {
  json::array list;
  list.reserve(r.List.size());
  for (const auto& it : r.List) list.push_back(ToJson(it));
  return json::object{{"page", r.Page}, {"pagecount", r.PageCount}, {"total", r.Total}, {"list", std::move(list)}};
}

json::value ToJson(const VodDownloadInfo& info) {
  json::object o{{"job_id", info.JobID}, {"state", info.State}, {"percent", info.Percent}, {"name", info.Name}};
  if (!info.Error.empty()) o.emplace("error", info.Error);
  return o;
}

}  // namespace skyvane::model
