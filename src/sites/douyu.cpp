// Douyu live rooms. Endpoints (www.douyu.com):
//   GET  /<name>, /topic/<n>                       room or topic page, only for vanity names and
//                                                  numbered topics: $ROOM.room_id or "room_id":
//   GET  /betard/<rid>                             room.{nickname, room_name, show_status, videoLoop}
//   GET  /wgapi/livenc/liveweb/websec/getEncryption?did=<did>   signature material
//   POST /lapi/live/getH5PlayV1/<rid>              form enc_data, tt, did, auth, cdn, rate, hevc, fa, ive
//        → data.{rtmp_url, rtmp_live}
// Answers of the play calls are {error, msg, data}; error 0 is success. The play signature is
// an MD5 chain over the getEncryption material (SignAuth). Douyu has no stream-description
// call: GetStreamInfos is not implemented, GetStreamUrls answers the one FLV address.
#include "sites/douyu.hpp"

#include <array>

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/json_path.hpp"
#include "core/strings.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::douyu {

namespace {

constexpr std::string_view kReferer = "https://www.douyu.com/";
constexpr std::string_view kAnonymousDid = "10000000000000000000000000001501";

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Site sections that share the room-name shape of the path.
bool Reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kSections = {
      "directory", "topic", "member", "search", "special", "creator",
      "cate",      "index", "api",    "lapi",   "betard",  "wgapi"};
  for (auto s : kSections)
    if (EqualFoldASCII(name, s)) return true;
  return HasPrefix(name, "g_");
}

Result<JsonDoc> ParsePlayAnswer(std::string_view body, std::string what) {
  auto doc = JsonDoc::Parse(body, std::move(what));
  if (!doc) return doc;
  auto code = doc->Get("error").Int();
  if (!code) return Fail(code.error());
  if (*code != 0) {
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (error {}): {}", *code, doc->Get("msg").StrOr())));
  }
  return doc;
}

class DouyuLive final : public SiteLive {
 public:
  DouyuLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts,
            Endpoints ep)
      : SiteLive(kName, ctx, room, std::move(id), std::move(opts), std::string(kReferer)), ep_(std::move(ep)) {}

  Result<std::vector<boost::urls::url>> GetStreamUrls() override {
    auto rid = NumericRoomID();
    if (!rid) return Fail(rid.error());
    const std::string did = DeviceID(Http().Cookie());
    auto enc_body =
        Http().Get(Ctx(), BuildURL(ep_.web, "/wgapi/livenc/liveweb/websec/getEncryption", {{"did", did}}));
    if (!enc_body) return Fail(enc_body.error());
    auto enc = ParseEncryption(*enc_body);
    if (!enc) return Fail(enc.error());

    const std::int64_t now = UnixMillis() / 1000;
    const std::string tt = std::to_string(now);
    const std::string auth = SignAuth(*enc, *rid, now);
    auto play = Http().PostForm(Ctx(), BuildURL(ep_.web, "/lapi/live/getH5PlayV1/" + *rid),
                                FormEncode({{"enc_data", enc->enc_data},
                                            {"tt", tt},
                                            {"did", did},
                                            {"auth", auth},
                                            {"cdn", ""},
                                            {"rate", "0"},
                                            {"hevc", "0"},
                                            {"fa", "0"},
                                            {"ive", "0"}}));
    if (!play) return Fail(play.error());
    auto url = ParseH5Play(*play);
    if (!url) return Fail(url.error());
    return std::vector<boost::urls::url>{std::move(*url)};
  }

 private:
  Result<Info> FetchInfo() override {
    auto rid = NumericRoomID();
    if (!rid) return Fail(rid.error());
    auto body = Http().Get(Ctx(), BuildURL(ep_.web, "/betard/" + *rid));
    if (!body) return Fail(body.error());
    return ParseBetard(*body);
  }

  Result<std::string> NumericRoomID() {
    if (AllDigits(RoomID())) return RoomID();
    const std::string key = "douyu:rid:" + RoomID();
    if (auto rid = Store().Get(key)) return *rid;
    auto page = Http().Get(Ctx(), BuildURL(ep_.web, "/" + RoomID()));
    if (!page) return Fail(page.error());
    auto rid = ParseRoomPage(*page);
    if (rid) Store().Put(key, *rid);
    return rid;
  }

  Endpoints ep_;
};

}  // namespace

std::optional<std::string> RoomID(const boost::urls::url_view& room) {
  // douyutv.com is the site's former domain; its room addresses still redirect to douyu.com.
  static const RE2 kHostRe(R"(^https?://(?:(?:www|m)\.)?douyu(?:tv)?\.com(?:[/?#]|$))");
  if (!RE2::PartialMatch(std::string_view(room.buffer()), kHostRe)) return std::nullopt;
  // Topic and event pages name their room in the query.
  if (auto it = room.params().find("rid"); it != room.params().end() && (*it).has_value) {
    std::string rid = Trimmed((*it).value);
    if (AllDigits(rid)) return rid;
  }
  // A numbered topic page shows one room: its number is read from the page, like a room name.
  static const RE2 kTopic(R"(^/topic/(?P<id>\d+)/?$)");
  if (auto topic = FirstCapture(std::string_view(room.path()), kTopic)) return "topic/" + *topic;
  static const RE2 kPath(R"(^/(?P<id>\d+|[A-Za-z]\w*)/?$)");
  std::string id;
  if (!RE2::FullMatch(std::string(room.path()), kPath, &id) || Reserved(id)) return std::nullopt;
  return id;
}

Result<std::string> ParseRoomPage(std::string_view html) {
  static const RE2 kRoomVar(R"(\$ROOM\.room_id\s*=\s*(\d+))");
  static const RE2 kRoomJson(R"("room_id"\s*:\s*"?(\d+))");
  if (auto id = FirstCapture(html, kRoomVar)) return *id;
  if (auto id = FirstCapture(html, kRoomJson)) return *id;
  return Fail(Error::New("douyu 房间页: 找不到房间号"));
}

Result<Info> ParseBetard(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "douyu betard");
  if (!doc) return Fail(doc.error());
  auto room = doc->Get("room").Object();
  if (!room) return Fail(room.error());
  auto show = room->Get("show_status").Int();
  if (!show) return Fail(show.error());
  Info info;
  info.HostName = room->Get("nickname").StrOr();
  info.RoomName = room->Get("room_name").StrOr();
  // show_status 1 is on air; videoLoop 1 means the "live" picture is a replay loop.
  info.Status = *show == 1 && room->Get("videoLoop").IntOr(0) != 1;
  return info;
}

Result<Encryption> ParseEncryption(std::string_view body) {
  auto doc = ParsePlayAnswer(body, "douyu getEncryption");
  if (!doc) return Fail(doc.error());
  Encryption e;
  auto data = doc->Get("data");
  for (auto [field, path] : {std::pair{&e.rand_str, "rand_str"}, {&e.key, "key"}, {&e.enc_data, "enc_data"}}) {
    auto v = data.Get(path).Str();
    if (!v) return Fail(v.error());
    *field = std::move(*v);
  }
  auto times = data.Get("enc_time").Int();
  if (!times) return Fail(times.error());
  if (*times < 0 || *times > 10000) return Fail(data.Failure(fmt::format("enc_time 超出范围: {}", *times)));
  e.enc_time = *times;
  e.is_special = data.Get("is_special").IntOr(0) == 1;
  return e;
}

std::string SignAuth(const Encryption& enc, std::string_view rid, std::int64_t tt) {
  std::string u = enc.rand_str;
  for (std::int64_t i = 0; i < enc.enc_time; ++i) u = Md5Hex(u + enc.key);
  std::string salt = enc.is_special ? std::string() : std::string(rid) + std::to_string(tt);
  return Md5Hex(u + enc.key + salt);
}

Result<boost::urls::url> ParseH5Play(std::string_view body) {
  auto doc = ParsePlayAnswer(body, "douyu getH5PlayV1");
  if (!doc) return Fail(doc.error());
  auto base = doc->Get("data.rtmp_url").Str();
  if (!base) return Fail(base.error());
  auto live = doc->Get("data.rtmp_live").Str();
  if (!live) return Fail(live.error());
  auto url = ParseStreamURL(*base + "/" + *live);
  if (!url) return Fail(doc->Root().Failure("流地址无效: " + *base + "/" + *live));
  return std::move(*url);
}

std::string DeviceID(std::string_view cookie) {
  static const RE2 kDid(R"((?:^|;)\s*dy_did=([0-9A-Za-z]+))");
  return FirstCapture(cookie, kDid).value_or(std::string(kAnonymousDid));
}

LiveFactory Factory(Endpoints endpoints) {
  return [ep = std::move(endpoints)](const Context& ctx, const boost::urls::url& room,
                                     LiveOptions opts) -> Result<std::unique_ptr<Live>> {
    auto id = RoomID(room);
    if (!id) return Fail(RoomURLError(kName, room));
    return std::make_unique<DouyuLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::douyu
