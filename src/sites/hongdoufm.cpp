// Hongdou FM (Kilakila) live rooms; both sites show the same rooms. Endpoint:
//   GET https://live.kilakila.cn/LiveRoom/getRoomInfo?roomId=<id>
//       {h:{code 200, success, msg}, b:{title, status (4 while live), liveStartStr ("直播中"),
//        flvPlayUrl, hlsPlayUrl, userInfo.nickname}}
// The pull host expects the Kilakila site as Referer, so the descriptions carry it.
#include "sites/hongdoufm.hpp"

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/json_path.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::hongdoufm {

namespace {

constexpr std::string_view kReferer = "https://live.kilakila.cn/";
constexpr std::int64_t kStatusLive = 4;

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

class HongdoufmLive final : public SiteLive {
 public:
  HongdoufmLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts,
                Endpoints ep)
      : SiteLive(kName, ctx, room, std::move(id), std::move(opts), std::string(kReferer)), ep_(std::move(ep)) {}

  Result<std::vector<StreamUrlInfo>> GetStreamInfos() override {
    auto room = FetchRoom();
    if (!room) return Fail(room.error());
    return room->streams;
  }

 private:
  Result<Info> FetchInfo() override {
    auto room = FetchRoom();
    if (!room) return Fail(room.error());
    return room->info;
  }

  Result<Room> FetchRoom() {
    if (!body_) {
      auto body = Http().Get(Ctx(), BuildURL(ep_.api, "/LiveRoom/getRoomInfo", {{"roomId", RoomID()}}));
      if (!body) return Fail(body.error());
      body_ = std::move(*body);
    }
    auto room = ParseRoom(*body_);
    if (room) RememberInfo(room->info);
    return room;
  }

  Endpoints ep_;
  std::optional<std::string> body_;
};

}  // namespace

std::optional<std::string> RoomID(const boost::urls::url_view& room) {
  static const RE2 kHostRe(R"(^https?://(?:(?:www\.)?hongdoufm\.com|live\.kilakila\.cn)/)");
  if (!RE2::PartialMatch(std::string_view(room.buffer()), kHostRe)) return std::nullopt;
  static const RE2 kRoomPath(R"(^/room/(?P<id>\d+)/?$)");
  if (auto id = FirstCapture(std::string_view(room.path()), kRoomPath)) return id;
  if (room.path() == "/PcLive/index/detail") {
    if (auto it = room.params().find("id"); it != room.params().end() && AllDigits((*it).value)) return (*it).value;
  }
  return std::nullopt;
}

Result<Room> ParseRoom(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "hongdoufm getRoomInfo");
  if (!doc) return Fail(doc.error());
  auto code = doc->Get("h.code").Int();
  if (!code) return Fail(code.error());
  if (*code != 200) {
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (code {}): {}", *code, doc->Get("h.msg").StrOr())));
  }
  auto b = doc->Get("b").Object();
  if (!b) return Fail(b.error());
  Room r;
  r.info.Status = b->Get("status").IntOr(0) == kStatusLive || b->Get("liveStartStr").StrOr() == "直播中";
  r.info.RoomName = b->Get("title").StrOr();
  r.info.HostName = b->Get("userInfo.nickname").StrOr(b->Get("nickname").StrOr());
  if (!r.info.Status) return r;
  for (auto [path, format] : {std::pair{"flvPlayUrl", "flv"}, {"hlsPlayUrl", "hls"}}) {
    if (auto url = ParseStreamURL(b->Get(path).StrOr())) {
      StreamUrlInfo s;
      s.Url = std::move(*url);
      s.Format = format;
      s.HeadersForDownloader["Referer"] = std::string(kReferer);
      r.streams.push_back(std::move(s));
    }
  }
  return r;
}

LiveFactory Factory(Endpoints endpoints) {
  return [ep = std::move(endpoints)](const Context& ctx, const boost::urls::url& room,
                                     LiveOptions opts) -> Result<std::unique_ptr<Live>> {
    auto id = RoomID(room);
    if (!id) return Fail(RoomURLError(kName, room));
    return std::make_unique<HongdoufmLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::hongdoufm
