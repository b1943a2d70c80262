#include "service/vod_records.hpp"

#include <functional>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/html.hpp"
#include "core/json.hpp"
#include "core/strings.hpp"

namespace skyvane::service {

namespace {

// Display names of the line codes the catalogue is known to use.
const std::map<std::string, std::string, std::less<>>& LineNames() {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"feifan", "非凡线路"}, {"ffm3u8", "极速 M3U8"}, {"ffyun", "非凡云播"}, {"m3u8", "M3U8 线路"}};
  return names;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (std::size_t at; (at = s.find(sep)) != std::string_view::npos; s.remove_prefix(at + sep.size())) {
    out.push_back(s.substr(0, at));
  }
  out.push_back(s);
  return out;
}

std::string_view Kind(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    default: return "null";
  }
}

Error TypeError(const json::value& v, std::string_view field, std::string_view want) {
  return Errorf("cannot unmarshal {} into field {} of type {}", Kind(v), field, want);
}

Result<void> Int(const json::value& v, std::string_view field, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_int64()) {
    out = v.get_int64();
    return {};
  }
  return Fail(TypeError(v, field, "int"));
}

Result<void> Str(const json::value& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail(TypeError(v, field, "string"));
  out = std::string(v.get_string());
  return {};
}

using Setter = std::function<Result<void>(const json::value&)>;

// Applies each member of `obj` to the setter whose name matches it, ignoring case.
Result<void> Members(const json::object& obj, const std::vector<std::pair<std::string_view, Setter>>& fields) {
  for (const auto& kv : obj) {
    for (const auto& [name, set] : fields) {
      if (!EqualFoldASCII(kv.key(), name)) continue;
      if (auto r = set(kv.value()); !r) return r;
      break;
    }
  }
  return {};
}

Result<vodUpstreamItem> DecodeItem(const json::value& v) {
  vodUpstreamItem it;
  if (v.is_null()) return it;
  if (!v.is_object()) return Fail(TypeError(v, "list", "vodUpstreamItem"));
  auto s = [](std::string_view name, std::string& dst) {
    return std::pair<std::string_view, Setter>{name, [name, &dst](const json::value& x) { return Str(x, name, dst); }};
  };
  auto i = [](std::string_view name, std::int64_t& dst) {
    return std::pair<std::string_view, Setter>{name, [name, &dst](const json::value& x) { return Int(x, name, dst); }};
  };
  auto r = Members(v.get_object(),
                   {i("vod_id", it.vod_id), s("vod_name", it.vod_name), s("vod_sub", it.vod_sub),
                    s("vod_pic", it.vod_pic), s("vod_remarks", it.vod_remarks), s("type_name", it.type_name),
                    s("vod_year", it.vod_year), s("vod_area", it.vod_area), s("vod_lang", it.vod_lang),
                    s("vod_actor", it.vod_actor), s("vod_director", it.vod_director), s("vod_class", it.vod_class),
                    s("vod_blurb", it.vod_blurb), s("vod_content", it.vod_content), s("vod_score", it.vod_score),
                    s("vod_pubdate", it.vod_pubdate), i("vod_total", it.vod_total),
                    s("vod_play_from", it.vod_play_from), s("vod_play_url", it.vod_play_url)});
  if (!r) return Fail(r.error());
  return it;
}

}  // namespace

Result<vodUpstreamResponse> decodeVodUpstream(std::string_view body) {
  auto v = json::Decode(body);
  if (!v) return Fail(v.error());
  vodUpstreamResponse resp;
  if (v->is_null()) return resp;
  if (!v->is_object()) return Fail(Errorf("cannot unmarshal {} into vodUpstreamResponse", Kind(*v)));
  auto list = [&resp](const json::value& x) -> Result<void> {
    resp.list.clear();
    if (x.is_null()) return {};
    if (!x.is_array()) return Fail(TypeError(x, "list", "[]vodUpstreamItem"));
    for (const auto& e : x.get_array()) {
      auto item = DecodeItem(e);
      if (!item) return Fail(item.error());
      resp.list.push_back(std::move(*item));
    }
    return {};
  };
  auto r = Members(v->get_object(),
                   {{"code", [&](const json::value& x) { return Int(x, "code", resp.code); }},
                    {"msg", [&](const json::value& x) { return Str(x, "msg", resp.msg); }},
                    {"page", [&](const json::value& x) { return Int(x, "page", resp.page); }},
                    {"pagecount", [&](const json::value& x) { return Int(x, "pagecount", resp.pagecount); }},
                    {"total", [&](const json::value& x) { return Int(x, "total", resp.total); }},
                    {"list", list}});
  if (!r) return Fail(r.error());
  return resp;
}

model::VodItem toItem(const vodUpstreamItem& in) {
  model::VodItem out;
  out.ID = in.vod_id;
  out.Name = Trimmed(in.vod_name);
  out.Sub = Trimmed(in.vod_sub);
  out.Pic = Trimmed(in.vod_pic);
  out.Remarks = Trimmed(in.vod_remarks);
  out.TypeName = Trimmed(in.type_name);
  out.Year = Trimmed(in.vod_year);
  out.Area = Trimmed(in.vod_area);
  out.Lang = Trimmed(in.vod_lang);
  out.Actor = Trimmed(in.vod_actor);
  out.Director = Trimmed(in.vod_director);
  out.Class = Trimmed(in.vod_class);
  out.Blurb = cleanVodText(in.vod_blurb);
  out.Content = cleanVodText(in.vod_content);
  out.Score = Trimmed(in.vod_score);
  out.Pubdate = Trimmed(in.vod_pubdate);
  out.Total = in.vod_total;
  out.Sources = parseVodSources(in.vod_play_from, in.vod_play_url);
  return out;
}

std::string cleanVodText(std::string_view s) {
  std::string text = Trimmed(s);
  if (text.empty()) return text;
  static const RE2 kTag("<[^>]+>");
  RE2::GlobalReplace(&text, kTag, "");
  text = UnescapeHTML(text);
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  text = Trimmed(text);
  for (std::size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::vector<model::VodSource> parseVodSources(std::string_view play_from, std::string_view play_url) {
  std::vector<std::string_view> codes = Split(play_from, "$$$");
  std::vector<std::string_view> groups = Split(play_url, "$$$");
  std::vector<model::VodSource> sources;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string_view group = TrimSpace(groups[i]);
    if (group.empty()) continue;
    model::VodSource src;
    src.Code = i < codes.size() ? Trimmed(codes[i]) : "";
    if (auto it = LineNames().find(src.Code); it != LineNames().end()) {
      src.Name = it->second;
    } else if (!src.Code.empty()) {
      src.Name = ToUpperASCII(src.Code);
    } else {
      src.Name = fmt::format("线路 {}", sources.size() + 1);
    }
    for (std::string_view entry : Split(group, "#")) {
      entry = TrimSpace(entry);
      if (entry.empty()) continue;
      std::string_view title, address = entry;
      if (std::size_t dollar = entry.find('$'); dollar != std::string_view::npos) {
        title = entry.substr(0, dollar);
        address = entry.substr(dollar + 1);
      }
      model::VodEpisode ep{Trimmed(title), Trimmed(address)};
      if (ep.URL.empty()) continue;
      if (ep.Name.empty()) ep.Name = fmt::format("第 {} 集", src.Episodes.size() + 1);
      if (ep.URL.starts_with("//")) ep.URL = "https:" + ep.URL;
      src.Episodes.push_back(std::move(ep));
    }
    if (!src.Episodes.empty()) sources.push_back(std::move(src));
  }
  return sources;
}

}  // namespace skyvane::service
