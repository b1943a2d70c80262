// YY live rooms. Endpoints:
//   GET  https://www.yy.com/<sid>                                  room page: nick: "…", sid : "…"
//   GET  https://www.yy.com/api/liveInfoDetail/<sid>/<sid>/0       {resultCode 0, data: {…} | null when off air}
//   POST https://stream-manager.yy.com/v3/channel/streams?uid=0&cid=<sid>&sid=<sid>&appid=0&sequence=<ms>&encode=json
//        JSON body (head, client_attribute, avp_parameter) → avp_info_res.stream_line_addr.<line>.cdn_info.url
// YY has no stream-description call: GetStreamInfos is not implemented, GetStreamUrls answers
// the FLV address of every line. Anonymous (uid 0); the cookie is sent when configured.
#include "sites/yy.hpp"

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/json.hpp"
#include "core/json_path.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::yy {

namespace {

constexpr std::string_view kReferer = "https://www.yy.com/";
constexpr std::string_view kPlayerVersion = "5.17.0";

class YYLive final : public SiteLive {
 public:
  YYLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts, Endpoints ep)
      : SiteLive(kName, ctx, room, std::move(id), std::move(opts), std::string(kReferer)), ep_(std::move(ep)) {}

  Result<std::vector<boost::urls::url>> GetStreamUrls() override {
    auto page = FetchPage();
    if (!page) return Fail(page.error());
    const std::string& sid = page->sid;
    const std::int64_t now = UnixMillis();
    SiteRequest r;
    r.method = "POST";
    r.url = BuildURL(ep_.stream, "/v3/channel/streams",
                     {{"uid", "0"},
                      {"cid", sid},
                      {"sid", sid},
                      {"appid", "0"},
                      {"sequence", std::to_string(now)},
                      {"encode", "json"}});
    r.body = StreamRequestBody(sid, now);
    r.headers = {{"Content-Type", "text/plain;charset=UTF-8"}};
    auto body = Http().Do(Ctx(), r);
    if (!body) return Fail(body.error());
    return ParseStreams(*body);
  }

 private:
  Result<Info> FetchInfo() override {
    auto page = FetchPage();
    if (!page) return Fail(page.error());
    auto body = Http().Get(Ctx(), BuildURL(ep_.web, fmt::format("/api/liveInfoDetail/{0}/{0}/0", page->sid)));
    if (!body) return Fail(body.error());
    auto info = ParseDetail(*body);
    if (info && !page->nick.empty()) info->HostName = page->nick;
    return info;
  }

  // The page names the anchor and turns a short channel number into the canonical one; when it
  // cannot be read, the number from the address is used as it is.
  Result<Page> FetchPage() {
    if (!page_) {
      auto html = GetOptional(BuildURL(ep_.web, "/" + RoomID()));
      if (!html) return Fail(html.error());
      page_ = ParseRoomPage(*html);
      if (page_->sid.empty()) page_->sid = RoomID();
    }
    return *page_;
  }

  Endpoints ep_;
  std::optional<Page> page_;
};

}  // namespace

std::optional<std::string> RoomID(const boost::urls::url_view& room) {
  // Mobile pages put the channel under /mobileweb/.
  static const RE2 kRoom(
      R"(^https?://(?:(?:www|wap)\.)?yy\.com/(?:mobileweb/)?(?P<sid>[1-9]\d*)(?:/[1-9]\d*)?/?(?:[?#]|$))");
  return FirstCapture(room.buffer(), kRoom);
}

Page ParseRoomPage(std::string_view html) {
  static const RE2 kNick(R"re(\bnick\s*:\s*"([^"]*)")re");
  static const RE2 kSid(R"re(\bsid\s*:\s*"([1-9]\d*)")re");
  Page p;
  p.nick = FirstCapture(html, kNick).value_or("");
  p.sid = FirstCapture(html, kSid).value_or("");
  return p;
}

Result<Info> ParseDetail(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "yy liveInfoDetail");
  if (!doc) return Fail(doc.error());
  auto code = doc->Get("resultCode").Int();
  if (!code) return Fail(code.error());
  if (*code != 0) {
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (resultCode {}): {}", *code, doc->Get("resultMsg").StrOr())));
  }
  Info info;
  auto data = doc->Get("data");
  info.Status = data.Object().has_value();
  info.RoomName = data.Get("roomName").StrOr(data.Get("desc").StrOr());
  info.HostName = data.Get("name").StrOr();
  return info;
}

std::string StreamRequestBody(std::string_view sid, std::int64_t now_ms) {
  json::object head;
  head["seq"] = now_ms;
  head["appidstr"] = "0";
  head["bidstr"] = "121";
  head["cidstr"] = sid;
  head["sidstr"] = sid;
  head["uid64"] = 0;
  head["client_type"] = 108;
  head["client_ver"] = kPlayerVersion;
  head["stream_sys_ver"] = 1;
  head["app"] = "yylive_web";
  head["playersdk_ver"] = kPlayerVersion;
  head["thundersdk_ver"] = "0";
  head["streamsdk_ver"] = kPlayerVersion;

  json::object client;
  client["client"] = "web";
  client["model"] = "web0";
  client["os"] = "chrome";
  client["osversion"] = "0";
  client["width"] = "1920";
  client["height"] = "1080";
  client["client_type"] = 8;
  client["h265"] = 0;

  json::object avp;
  avp["version"] = 1;
  avp["client_type"] = 8;
  avp["service_type"] = 0;
  avp["imsi"] = 0;
  avp["send_time"] = now_ms / 1000;
  avp["line_seq"] = -1;
  avp["gear"] = 4;  // the highest picture the web player asks for
  avp["ssl"] = 1;
  avp["stream_format"] = 0;  // FLV

  json::object body;
  body["head"] = std::move(head);
  body["client_attribute"] = std::move(client);
  body["avp_parameter"] = std::move(avp);
  return json::Encode(body);
}

Result<std::vector<boost::urls::url>> ParseStreams(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "yy channel/streams");
  if (!doc) return Fail(doc.error());
  std::vector<boost::urls::url> out;
  // An off-air channel answers without avp_info_res.
  for (const auto& [line, addr] : doc->Get("avp_info_res.stream_line_addr").Members()) {
    if (auto url = ParseStreamURL(addr.Get("cdn_info.url").StrOr())) out.push_back(std::move(*url));
  }
  return out;
}

LiveFactory Factory(Endpoints endpoints) {
  return [ep = std::move(endpoints)](const Context& ctx, const boost::urls::url& room,
                                     LiveOptions opts) -> Result<std::unique_ptr<Live>> {
    auto id = RoomID(room);
    if (!id) return Fail(RoomURLError(kName, room));
    return std::make_unique<YYLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::yy
