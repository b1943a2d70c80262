// Huya live rooms. Endpoints:
//   GET https://www.huya.com/<name>                          room page, only for vanity names: "profileRoom"
//   GET https://mp.huya.com/cache.php?m=Live&do=profileRoom&roomid=<id>
//       {status, message, data:{liveStatus ON|OFF|REPLAY, profileInfo.nick, liveData.introduction,
//        stream.baseSteamInfoList[]:{sCdnType, sStreamName, sFlvUrl, sFlvUrlSuffix, sFlvAntiCode,
//        sHlsUrl, sHlsUrlSuffix, sHlsAntiCode}}}; status 200 is success.
// Stream addresses are <url>/<stream name>.<suffix>?<signed anti-code>: the anti-code's fm is a
// Base64 template "<prefix>_$0_$1_$2_$3" filled with the viewer id, the stream name,
// md5(seqid|ctype|t) and wsTime, whose MD5 becomes wsSecret (SignAntiCode).
#include "sites/huya.hpp"

#include <array>
#include <random>

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/json_path.hpp"
#include "core/strings.hpp"
#include "net/http_types.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::huya {

namespace {

constexpr std::string_view kReferer = "https://www.huya.com/";

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool Reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kSections = {"g",      "l",        "video", "search",
                                                                "myfollow", "download", "e",     "cache"};
  for (auto s : kSections)
    if (EqualFoldASCII(name, s)) return true;
  return false;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

Viewer NewViewer() {
  std::random_device rd;
  std::uniform_int_distribution<std::int64_t> uid(1'400'000'000'000, 1'499'999'999'999);
  std::uniform_int_distribution<std::int64_t> uuid(1, 4'294'967'294);
  return Viewer{uid(rd), UnixMillis(), uuid(rd)};
}

class HuyaLive final : public SiteLive {
 public:
  HuyaLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts,
           Endpoints ep)
      : SiteLive(kName, ctx, room, std::move(id), std::move(opts), std::string(kReferer)), ep_(std::move(ep)) {}

  Result<std::vector<StreamUrlInfo>> GetStreamInfos() override {
    auto profile = FetchProfile();
    if (!profile) return Fail(profile.error());
    return BuildStreams(profile->lines, NewViewer());
  }

 private:
  Result<Info> FetchInfo() override {
    auto profile = FetchProfile();
    if (!profile) return Fail(profile.error());
    return profile->info;
  }

  // Room information and streams come from one answer, fetched once per Live.
  Result<Profile> FetchProfile() {
    if (!profile_body_) {
      auto rid = NumericRoomID();
      if (!rid) return Fail(rid.error());
      auto body =
          Http().Get(Ctx(), BuildURL(ep_.mp, "/cache.php", {{"m", "Live"}, {"do", "profileRoom"}, {"roomid", *rid}}));
      if (!body) return Fail(body.error());
      profile_body_ = std::move(*body);
    }
    auto profile = ParseProfile(*profile_body_);
    if (profile) RememberInfo(profile->info);
    return profile;
  }

  Result<std::string> NumericRoomID() {
    if (AllDigits(RoomID())) return RoomID();
    const std::string key = "huya:rid:" + RoomID();
    if (auto rid = Store().Get(key)) return *rid;
    auto page = Http().Get(Ctx(), BuildURL(ep_.web, "/" + RoomID()));
    if (!page) return Fail(page.error());
    auto rid = ParseRoomPage(*page);
    if (rid) Store().Put(key, *rid);
    return rid;
  }

  Endpoints ep_;
  std::optional<std::string> profile_body_;
};

}  // namespace

std::optional<std::string> RoomID(const boost::urls::url_view& room) {
  static const RE2 kRoom(R"(^https?://(?:(?:www|m)\.)?huya\.com/(?P<id>\d+|[A-Za-z]\w*)/?(?:[?#]|$))");
  auto id = FirstCapture(room.buffer(), kRoom);
  if (!id || Reserved(*id)) return std::nullopt;
  return id;
}

Result<std::string> ParseRoomPage(std::string_view html) {
  static const RE2 kProfileRoom(R"("l?[pP]rofileRoom"\s*:\s*"?(\d+))");
  if (auto id = FirstCapture(html, kProfileRoom); id && *id != "0") return *id;
  return Fail(Error::New("huya 房间页: 找不到房间号"));
}

Result<Profile> ParseProfile(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "huya profileRoom");
  if (!doc) return Fail(doc.error());
  auto status = doc->Get("status").Int();
  if (!status) return Fail(status.error());
  if (*status != 200) {
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (status {}): {}", *status, doc->Get("message").StrOr())));
  }
  auto data = doc->Get("data");
  auto live = data.Get("liveStatus").Str();
  if (!live) return Fail(live.error());
  Profile p;
  // REPLAY is a rerun of a past broadcast: not live.
  p.info.Status = *live == "ON";
  p.info.HostName = data.Get("profileInfo.nick").StrOr(data.Get("liveData.nick").StrOr());
  p.info.RoomName = data.Get("liveData.introduction").StrOr(data.Get("liveData.roomName").StrOr());
  if (!p.info.Status) return p;
  for (const auto& l : data.Get("stream.baseSteamInfoList").Items()) {
    Line line;
    line.cdn = l.Get("sCdnType").StrOr();
    line.stream_name = l.Get("sStreamName").StrOr();
    line.flv_url = l.Get("sFlvUrl").StrOr();
    line.flv_suffix = l.Get("sFlvUrlSuffix").StrOr("flv");
    line.flv_anticode = l.Get("sFlvAntiCode").StrOr();
    line.hls_url = l.Get("sHlsUrl").StrOr();
    line.hls_suffix = l.Get("sHlsUrlSuffix").StrOr("m3u8");
    line.hls_anticode = l.Get("sHlsAntiCode").StrOr();
    if (!line.stream_name.empty()) p.lines.push_back(std::move(line));
  }
  return p;
}

std::string SignAntiCode(std::string_view anticode, std::string_view stream_name, const Viewer& viewer) {
  auto params = net::ParseQuery(anticode);
  auto get = [&](std::string_view k, std::string_view def = {}) -> std::string {
    for (const auto& [key, value] : params)
      if (key == k) return value;
    return std::string(def);
  };
  auto tmpl = Base64Decode(get("fm"));
  const std::string ws_time = get("wsTime");
  // Without a usable template the anti-code is all we have; the CDN may still accept it.
  if (!tmpl || tmpl->find("$0") == std::string::npos || ws_time.empty()) return std::string(anticode);

  const std::string ctype = get("ctype", "huya_live");
  const std::string t = get("t", "100");
  const std::string uid = std::to_string(viewer.uid);
  const std::string seqid = std::to_string(viewer.uid + viewer.now_ms);
  std::string fm = *tmpl;
  ReplaceAll(fm, "$0", uid);
  ReplaceAll(fm, "$1", stream_name);
  ReplaceAll(fm, "$2", Md5Hex(seqid + "|" + ctype + "|" + t));
  ReplaceAll(fm, "$3", ws_time);

  boost::urls::url out;
  auto add = [&](std::string_view k, std::string_view v) { out.params().append({k, v}); };
  add("wsSecret", Md5Hex(fm));
  add("wsTime", ws_time);
  add("seqid", seqid);
  add("ctype", ctype);
  add("ver", "1");
  if (auto fs = get("fs"); !fs.empty()) add("fs", fs);
  add("t", t);
  add("u", uid);
  add("uuid", std::to_string(viewer.uuid));
  static constexpr std::array<std::string_view, 11> kReplaced = {
      "wsSecret", "wsTime", "seqid", "ctype", "ver", "fs", "t", "u", "uuid", "fm", "txyp"};
  for (const auto& [k, v] : params) {
    bool replaced = false;
    for (auto r : kReplaced) replaced = replaced || k == r;
    if (!replaced) add(k, v);
  }
  return std::string(out.encoded_query());
}

std::vector<StreamUrlInfo> BuildStreams(const std::vector<Line>& lines, const Viewer& viewer) {
  std::vector<StreamUrlInfo> out;
  auto add = [&](const Line& l, const std::string& base, const std::string& suffix, const std::string& anticode,
                 std::string_view format) {
    if (base.empty()) return;
    auto url = ParseStreamURL(fmt::format("{}/{}.{}?{}", base, l.stream_name, suffix,
                                          SignAntiCode(anticode, l.stream_name, viewer)));
    if (!url) return;
    StreamUrlInfo s;
    s.Url = std::move(*url);
    s.Format = std::string(format);
    out.push_back(std::move(s));
  };
  for (const auto& l : lines) add(l, l.flv_url, l.flv_suffix, l.flv_anticode, "flv");
  for (const auto& l : lines) add(l, l.hls_url, l.hls_suffix, l.hls_anticode, "hls");
  return out;
}

LiveFactory Factory(Endpoints endpoints) {
  return [ep = std::move(endpoints)](const Context& ctx, const boost::urls::url& room,
                                     LiveOptions opts) -> Result<std::unique_ptr<Live>> {
    auto id = RoomID(room);
    if (!id) return Fail(RoomURLError(kName, room));
    return std::make_unique<HuyaLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::huya
