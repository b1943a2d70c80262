// Missevan FM live rooms. Endpoint:
//   GET https://fm.missevan.com/api/v2/live/<room>
//       {code 0, info:{room:{room_id, name, creator_username, status.open, channel:{flv_pull_url,
//        hls_pull_url}}, creator.username}}; another code carries its message in info.
// One answer serves the room information and the stream descriptions.
#include "sites/missevan.hpp"

#include <re2/re2.h>

#include "core/codec.hpp"
#include "core/json_path.hpp"
#include "sites/site_live.hpp"

namespace skyvane::sites::missevan {

namespace {

constexpr std::string_view kReferer = "https://fm.missevan.com/";

class MissevanLive final : public SiteLive {
 public:
  MissevanLive(const Context& ctx, const boost::urls::url& room, std::string id, LiveOptions opts,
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
      auto body = Http().Get(Ctx(), BuildURL(ep_.api, "/api/v2/live/" + RoomID()));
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
  static const RE2 kRoom(R"(^https?://fm\.missevan\.com/live/(?P<id>\d+)/?(?:[?#]|$))");
  return FirstCapture(room.buffer(), kRoom);
}

Result<Room> ParseRoom(std::string_view body) {
  auto doc = JsonDoc::Parse(body, "missevan live");
  if (!doc) return Fail(doc.error());
  auto code = doc->Get("code").Int();
  if (!code) return Fail(code.error());
  if (*code != 0) {
    return Fail(doc->Root().Failure(fmt::format("接口返回错误 (code {}): {}", *code, doc->Get("info").StrOr())));
  }
  auto room = doc->Get("info.room").Object();
  if (!room) return Fail(room.error());
  auto open = room->Get("status.open").Int();
  if (!open) return Fail(open.error());
  Room r;
  r.info.Status = *open == 1;
  r.info.RoomName = room->Get("name").StrOr();
  r.info.HostName = doc->Get("info.creator.username").StrOr(room->Get("creator_username").StrOr());
  if (!r.info.Status) return r;
  for (auto [path, format] : {std::pair{"channel.flv_pull_url", "flv"}, {"channel.hls_pull_url", "hls"}}) {
    if (auto url = ParseStreamURL(room->Get(path).StrOr())) {
      StreamUrlInfo s;
      s.Url = std::move(*url);
      s.Format = format;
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
    return std::make_unique<MissevanLive>(ctx, room, std::move(*id), std::move(opts), ep);
  };
}

}  // namespace skyvane::sites::missevan
