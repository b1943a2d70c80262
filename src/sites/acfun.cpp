// AcFun live rooms. Endpoints:
//   POST https://id.app.acfun.cn/rest/app/visitor/login            form sid=acfun.api.visitor, cookie _did
//        → {result 0, userId, "acfun.api.visitor_st"}
//   POST https://api.kuaishouzt.com/rest/zt/live/web/startPlay?subBiz=mainApp&kpn=ACFUN_APP&kpf=PC_WEB
//        &userId=<visitor>&did=<did>&acfun.api.visitor_st=<token>   form authorId=<uid>&pullStreamType=FLV
//        → {result 1, data:{caption, videoPlayRes: JSON text with
//           liveAdaptiveManifest[].adaptationSet.representation[]:{url, bitrate, name}}}
//   GET  https://live.acfun.cn/rest/pc-direct/user/userInfo?userId=<uid>   → profile.name
// Requests go out as an anonymous visitor: a logged-in cookie is passed along but its own
// session token is not derived.
#include "sites/acfun.hpp"

#include <algorithm>

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/ids.hpp"
#include "core/json_path.hpp"
#include "core/strings.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::acfun {

namespace {

constexpr std::string_view kReferer = "https://live.acfun.cn/";

std::string CodecName(std::string_view codec) {
  std::string c = ToLowerASCII(codec);
  if (c == "avc" || c == "h264") return "h264";
  if (c == "hevc" || c == "h265") return "h265";
  return c;
}

class AcfunLive final : public SiteLive {
 public:
  AcfunLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts,
            Endpoints ep)
      : SiteLive(kName, ctx, room, std::move(id), std::move(opts), std::string(kReferer)), ep_(std::move(ep)) {}

  Result<std::vector<StreamUrlInfo>> GetStreamInfos() override {
    auto play = FetchPlay();
    if (!play) return Fail(play.error());
    return play->streams;
  }

 private:
  Result<Info> FetchInfo() override {
    auto play = FetchPlay();
    if (!play) return Fail(play.error());
    Info info;
    info.Status = play->live;
    info.RoomName = play->title;
    info.LastError = play->message;
    auto user = GetOptional(BuildURL(ep_.live, "/rest/pc-direct/user/userInfo", {{"userId", RoomID()}}));
    if (!user) return Fail(user.error());
    info.HostName = ParseAnchorName(*user);
    return info;
  }

  // One startPlay answer per Live serves both the room information and the streams.
  Result<Play> FetchPlay() {
    if (!play_body_) {
      auto did = DeviceID();
      if (!did) return Fail(did.error());
      auto visitor = Login(*did);
      if (!visitor) return Fail(visitor.error());
      SiteRequest r;
      r.method = "POST";
      r.url = BuildURL(ep_.zt, "/rest/zt/live/web/startPlay",
                       {{"subBiz", "mainApp"},
                        {"kpn", "ACFUN_APP"},
                        {"kpf", "PC_WEB"},
                        {"userId", visitor->user_id},
                        {"did", *did},
                        {"acfun.api.visitor_st", visitor->token}});
      r.body = FormEncode({{"authorId", RoomID()}, {"pullStreamType", "FLV"}});
      r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", CookieWith(*did)}};
      auto body = Http().Do(Ctx(), r);
      if (!body) return Fail(body.error());
      play_body_ = std::move(*body);
    }
    return ParseStartPlay(*play_body_);
  }

  Result<Visitor> Login(const std::string& did) {
    // The session is kept in the cache under the device id it belongs to.
    const std::string key = "acfun:visitor:" + did;
    if (auto cached = Store().Get(key)) {
      auto tab = cached->find('\t');
      if (tab != std::string::npos) return Visitor{cached->substr(0, tab), cached->substr(tab + 1)};
    }
    SiteRequest r;
    r.method = "POST";
    r.url = BuildURL(ep_.id, "/rest/app/visitor/login");
    r.body = FormEncode({{"sid", "acfun.api.visitor"}});
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", CookieWith(did)}};
    auto body = Http().Do(Ctx(), r);
    if (!body) return Fail(body.error());
    auto visitor = ParseVisitor(*body);
    if (visitor) Store().Put(key, visitor->user_id + "\t" + visitor->token);
    return visitor;
  }

  Result<std::string> DeviceID() {
    if (auto did = CookieDeviceID(Http().Cookie())) return *did;
    if (auto did = Store().Get("acfun:did")) return *did;
    auto hex = RandomHex(8);
    if (!hex) return Fail(hex.error());
    std::string did = "web_" + ToUpperASCII(*hex);
    Store().Put("acfun:did", did);
    return did;
  }

  std::string CookieWith(const std::string& did) const {
    std::string cookie = Trimmed(Http().Cookie());
    if (CookieDeviceID(cookie)) return cookie;
    return cookie.empty() ? "_did=" + did : cookie + "; _did=" + did;
  }

  Endpoints ep_;
  std::optional<std::string> play_body_;
};

}  // namespace

std::optional<std::string> RoomID(const boost::urls::url_view& room) {
  static const RE2 kRoom(R"(^https?://live\.acfun\.cn/live/(?P<id>\d+)/?(?:[?#]|$))");
  return FirstCapture(room.buffer(), kRoom);
}

Result<Visitor> ParseVisitor(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "acfun visitor/login");
  if (!doc) return Fail(doc.error());
  auto result = doc->Get("result").Int();
  if (!result) return Fail(result.error());
  if (*result != 0) {
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (result {}): {}", *result, doc->Get("error_msg").StrOr())));
  }
  auto uid = doc->Get("userId").Str();
  if (!uid) return Fail(uid.error());
  auto token = doc->Root().Key("acfun.api.visitor_st").Str();
  if (!token) return Fail(token.error());
  return Visitor{*uid, *token};
}

Result<Play> ParseStartPlay(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "acfun startPlay");
  if (!doc) return Fail(doc.error());
  auto result = doc->Get("result").Int();
  if (!result) return Fail(result.error());
  Play p;
  if (*result != 1) {
    p.message = doc->Get("error_msg").StrOr();
    return p;
  }
  p.live = true;
  p.title = doc->Get("data.caption").StrOr();
  auto res_text = doc->Get("data.videoPlayRes").Str();
  if (!res_text) return Fail(res_text.error());
  auto res = JsonDoc::Parse(*res_text, "acfun startPlay videoPlayRes");
  if (!res) return Fail(res.error());
  std::vector<std::pair<std::int64_t, StreamUrlInfo>> ranked;
  for (const auto& manifest : res->Get("liveAdaptiveManifest").Items()) {
    for (const auto& rep : manifest.Get("adaptationSet.representation").Items()) {
      auto url = ParseStreamURL(rep.Get("url").StrOr());
      if (!url) continue;
      StreamUrlInfo s;
      s.Url = std::move(*url);
      s.Format = "flv";
      s.Codec = CodecName(rep.Get("codec").StrOr());
      ranked.emplace_back(rep.Get("bitrate").IntOr(0), std::move(s));
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [rate, s] : ranked) p.streams.push_back(std::move(s));
  return p;
}

std::string ParseAnchorName(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "acfun userInfo");
  return doc ? doc->Get("profile.name").StrOr() : std::string();
}

std::optional<std::string> CookieDeviceID(std::string_view cookie) {
  static const RE2 kDid(R"((?:^|;)\s*_did=([0-9A-Za-z_\-]+))");
  return FirstCapture(cookie, kDid);
}

LiveFactory Factory(Endpoints endpoints) {
  return [ep = std::move(endpoints)](const Context& ctx, const boost::urls::url& room,
                                     LiveOptions opts) -> Result<std::unique_ptr<Live>> {
    auto id = RoomID(room);
    if (!id) return Fail(RoomURLError(kName, room));
    return std::make_unique<AcfunLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::acfun
