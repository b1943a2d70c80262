// Bilibili live rooms. Endpoints (api.live.bilibili.com):
//   GET /room/v1/Room/room_init?id=<room>          short → long room number, live_status
//   GET /room/v1/Room/get_info?room_id=<long>      title
//   GET /live_user/v1/UserInfo/get_anchor_in_room?roomid=<long>   anchor name
//   GET /xlive/web-room/v2/index/getRoomPlayInfo?room_id=<long>&protocol=0,1&format=0,1,2&codec=0,1&qn=10000...
//       streams: data.playurl_info.playurl.stream[].format[].codec[] with base_url and url_info[] (host, extra)
// Every answer is {code, message, data}; code 0 is success. No signature is needed.
#include "sites/bilibili.hpp"

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/json_path.hpp"
#include "core/strings.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::bilibili {

namespace {

constexpr std::string_view kReferer = "https://live.bilibili.com/";

// Fails unless the answer's code is 0.
Result<JsonDoc> ParseAnswer(std::string_view body, std::string what) {
  auto doc = JsonDoc::Parse(body, std::move(what));
  if (!doc) return doc;
  auto code = doc->Get("code").Int();
  if (!code) return Fail(code.error());
  if (*code != 0) {
    std::string msg = doc->Get("message").StrOr(doc->Get("msg").StrOr());
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (code {}): {}", *code, msg)));
  }
  return doc;
}

std::string FormatName(std::string_view protocol, std::string_view format) {
  if (format == "flv") return "flv";
  if (protocol == "http_hls" || format == "ts" || format == "fmp4") return "hls";
  return std::string(format);
}

std::string CodecName(std::string_view codec) {
  if (codec == "avc") return "h264";
  if (codec == "hevc") return "h265";
  return ToLowerASCII(codec);
}

class BilibiliLive final : public SiteLive {
 public:
  BilibiliLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts,
               Endpoints ep)
      : SiteLive(kName, ctx, room, std::move(id), std::move(opts), std::string(kReferer)), ep_(std::move(ep)) {}

  Result<std::vector<StreamUrlInfo>> GetStreamInfos() override {
    auto id = LongRoomID();
    if (!id) return Fail(id.error());
    auto body = Http().Get(Ctx(), BuildURL(ep_.api, "/xlive/web-room/v2/index/getRoomPlayInfo",
                                           {{"room_id", *id},
                                            {"protocol", "0,1"},
                                            {"format", "0,1,2"},
                                            {"codec", "0,1"},
                                            {"qn", "10000"},
                                            {"platform", "web"},
                                            {"ptype", "8"}}));
    if (!body) return Fail(body.error());
    return ParsePlayInfo(*body);
  }

 private:
  Result<Info> FetchInfo() override {
    auto init = RoomInitAnswer();
    if (!init) return Fail(init.error());
    Info info;
    info.Status = init->live;
    auto room = BuildURL(ep_.api, "/room/v1/Room/get_info", {{"room_id", init->room_id}});
    auto title = GetOptional(room);
    if (!title) return Fail(title.error());
    info.RoomName = ParseTitle(*title);
    auto anchor = GetOptional(BuildURL(ep_.api, "/live_user/v1/UserInfo/get_anchor_in_room", {{"roomid", init->room_id}}));
    if (!anchor) return Fail(anchor.error());
    info.HostName = ParseAnchorName(*anchor);
    return info;
  }

  Result<RoomInit> RoomInitAnswer() {
    auto body = Http().Get(Ctx(), BuildURL(ep_.api, "/room/v1/Room/room_init", {{"id", RoomID()}}));
    if (!body) return Fail(body.error());
    auto init = ParseRoomInit(*body);
    if (init) Store().Put(CacheKey(), init->room_id);
    return init;
  }

  // Short numbers must be turned into the long one before the stream call.
  Result<std::string> LongRoomID() {
    if (auto id = Store().Get(CacheKey())) return *id;
    auto init = RoomInitAnswer();
    if (!init) return Fail(init.error());
    return init->room_id;
  }

  std::string CacheKey() const { return "bilibili:room:" + RoomID(); }

  Endpoints ep_;
};

}  // namespace

std::optional<std::string> RoomID(const boost::urls::url_view& room) {
  static const RE2 kRoom(R"(^https?://live\.bilibili\.com/(?:h5/|blanc/)?(?P<id>\d+)/?(?:[?#]|$))");
  return FirstCapture(room.buffer(), kRoom);
}

Result<RoomInit> ParseRoomInit(std::string_view body) {
  auto doc = ParseAnswer(body, "bilibili room_init");
  if (!doc) return Fail(doc.error());
  auto id = doc->Get("data.room_id").Str();
  if (!id) return Fail(id.error());
  auto status = doc->Get("data.live_status").Int();
  if (!status) return Fail(status.error());
  // 1 is broadcasting; 2 is a carousel of recordings, which is not live.
  return RoomInit{*id, *status == 1};
}

std::string ParseTitle(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "bilibili get_info");
  return doc ? doc->Get("data.title").StrOr() : std::string();
}

std::string ParseAnchorName(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "bilibili get_anchor_in_room");
  return doc ? doc->Get("data.info.uname").StrOr() : std::string();
}

Result<std::vector<StreamUrlInfo>> ParsePlayInfo(std::string_view body) {
  auto doc = ParseAnswer(body, "bilibili getRoomPlayInfo");
  if (!doc) return Fail(doc.error());
  std::vector<StreamUrlInfo> out;
  // An offline room answers without playurl_info.
  for (const auto& stream : doc->Get("data.playurl_info.playurl.stream").Items()) {
    std::string protocol = stream.Get("protocol_name").StrOr();
    for (const auto& format : stream.Get("format").Items()) {
      std::string format_name = FormatName(protocol, format.Get("format_name").StrOr());
      for (const auto& codec : format.Get("codec").Items()) {
        std::string base = codec.Get("base_url").StrOr();
        for (const auto& line : codec.Get("url_info").Items()) {
          auto url = ParseStreamURL(line.Get("host").StrOr() + base + line.Get("extra").StrOr());
          if (!url) continue;
          StreamUrlInfo s;
          s.Url = std::move(*url);
          s.Format = format_name;
          s.Codec = CodecName(codec.Get("codec_name").StrOr());
          out.push_back(std::move(s));
        }
      }
    }
  }
  return out;
}

LiveFactory Factory(Endpoints endpoints) {
  return [ep = std::move(endpoints)](const Context& ctx, const boost::urls::url& room,
                                     LiveOptions opts) -> Result<std::unique_ptr<Live>> {
    auto id = RoomID(room);
    if (!id) return Fail(RoomURLError(kName, room));
    return std::make_unique<BilibiliLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::bilibili
