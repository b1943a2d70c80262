#include "live/live_service.hpp"

#include "core/strings.hpp"
#include "live/platforms.hpp"
#include "net/outside_failure.hpp"

namespace skyvane::live {

Error RoomInfoFailure(const Error& err) { return net::UserFacingError(KindUpstream, "获取直播间信息失败: ", err); }

Error StreamURLFailure(const Error& err) { return net::UserFacingError(KindUpstream, "获取直播流地址失败: ", err); }

Result<model::LiveParseResult> LiveService::Parse(const Context& ctx, std::string_view url, std::string_view quality,
                                                  std::string_view cookie) const {
  std::string room_url = Trimmed(url);
  if (room_url.empty()) return Fail(Error::Kinded(KindInvalidInput, "url 不能为空"));

  auto parser = registry_.Match(room_url);
  if (!parser) return Fail(Error::Kinded(KindUnsupported, "暂不支持该直播平台: " + parser.error().Text()));
  const Parser& p = **parser;
  const LivePlatform& row = LookupPlatform(p.Platform());

  auto info = p.GetRoomInfo(ctx, room_url, cookie);
  if (!info) return Fail(RoomInfoFailure(info.error()));

  model::LiveParseResult out;
  out.Platform = row.Name;
  out.Source = p.Platform();
  out.RoomURL = room_url;
  out.AnchorName = info->AnchorName;
  out.Title = info->Title;
  out.IsLive = info->IsLive;
  out.IsReplay = info->IsReplay;
  out.Cover = info->Cover;
  if (!out.IsLive || out.IsReplay) return out;

  auto stream = p.GetStreamURL(ctx, room_url, quality.empty() ? std::string_view("OD") : quality, cookie);
  if (!stream) return Fail(StreamURLFailure(stream.error()));
  out.Stream = model::LiveStream{stream->RecordURL, stream->FlvURL, stream->Quality, stream->Headers};
  return out;
}

}  // namespace skyvane::live
