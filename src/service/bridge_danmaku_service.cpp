#include "service/bridge_danmaku_service.hpp"

#include <array>
#include <chrono>

#include "core/gofmt.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "live/hosts.hpp"

namespace skyvane::service {

namespace {

namespace nodebridge = live::nodebridge;

constexpr std::array<std::string_view, 4> kBridgePlatforms = {"douyin", "bilibili", "douyu", "huya"};

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsContextError(const Error& err) { return Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded); }

danmaku::DanmakuRoom RoomOf(const bridgeTarget& t) {
  return danmaku::DanmakuRoom{t.channelID, t.info.owner, t.info.title, t.info.avatar};
}

}  // namespace

bool looksLikeLiveURL(std::string_view room) {
  return room.find("://") != std::string_view::npos || room.find(".com/") != std::string_view::npos ||
         room.find(".cn/") != std::string_view::npos;
}

danmaku::DanmakuEvent systemEvent(std::string message) {
  danmaku::DanmakuEvent ev;
  ev.Type = danmaku::TypeSystem;
  ev.Message = std::move(message);
  ev.TS = NowUnix();
  return ev;
}

danmaku::DanmakuEvent toBridgeDanmakuEvent(const nodebridge::DanmakuMessage& msg, const bridgeTarget& target) {
  danmaku::DanmakuEvent ev;
  ev.Type = msg.type.empty() ? std::string(danmaku::TypeOther) : msg.type;
  ev.Method = msg.method;
  ev.User = msg.user;
  ev.UserID = msg.user_id;
  ev.Avatar = msg.avatar;
  ev.Level = msg.level;
  ev.Content = msg.content;
  ev.GiftName = msg.gift_name;
  ev.Count = msg.count;
  ev.Message = msg.message;
  ev.Room = RoomOf(target);
  ev.TS = msg.ts != 0 ? msg.ts : NowUnix();
  return ev;
}

std::unique_ptr<BridgeDanmakuService> BridgeDanmakuService::NewBridgeDanmakuService(nodebridge::Client* client) {
  return std::make_unique<BridgeDanmakuService>(client, Options{});
}

BridgeDanmakuService::BridgeDanmakuService(nodebridge::Client* client, Options opts)
    : client_(client), opts_(opts) {
  call_ = [client](const Context& ctx, std::string_view method, const json::value& params, json::value* result) {
    return client->Call(ctx, method, params, result);
  };
}

bool BridgeDanmakuService::Supports(std::string_view platform) {
  std::string p = ToLowerASCII(TrimSpace(platform));
  for (auto known : kBridgePlatforms) {
    if (p == known) return true;
  }
  return false;
}

Result<bridgeTarget> BridgeDanmakuService::resolveTarget(const Context& ctx, std::string_view platform,
                                                         std::string_view room, std::string_view cookie) const {
  std::string key(room);
  if (looksLikeLiveURL(room) || platform == "bilibili") {
    std::string url(room);
    if (!looksLikeLiveURL(room)) url = fmt::format("https://{}/{}", live::hosts::kBilibiliLive, room);
    auto resolved = live::bridgeResolve(call_, ctx, platform, url, cookie);
    if (!resolved) return Fail(Error::WrapPrefix("解析直播间地址失败: ", resolved.error()));
    if (resolved->id.empty()) return Fail(Error::New("工具库未能解析直播间地址"));
    key = resolved->id;
  }
  auto info = live::bridgeInfo(call_, ctx, platform, key, cookie);
  if (!info) return Fail(Error::WrapPrefix("查询直播间信息失败: ", info.error()));
  bridgeTarget t;
  t.channelID = info->roomId.empty() ? key : info->roomId;
  t.danmakuID = t.channelID;
  if (platform == "douyin") {
    if (info->liveId.empty()) return Fail(Error::New("未获取到抖音弹幕房间 ID（liveId），主播可能从未开播"));
    t.danmakuID = info->liveId;
  }
  t.info = std::move(*info);
  return t;
}

Result<void> BridgeDanmakuService::RunDanmaku(const Context& ctx, std::string_view platform_in,
                                              std::string_view room_in, std::string_view cookie,
                                              const danmaku::EmitFunc& emit) const {
  std::string platform = ToLowerASCII(TrimSpace(platform_in));
  if (!Supports(platform)) return Fail(Error::Kinded(KindInvalidInput, "暂不支持该平台弹幕: " + platform));
  std::string room = Trimmed(room_in);
  if (room.empty()) return Fail(Error::Kinded(KindInvalidInput, "room 不能为空，请传直播间标识或链接"));

  const std::string delay = FormatDuration(opts_.retry_delay);
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && !ctx.Sleep(opts_.retry_delay)) return Fail(*ctx.Err());

    auto target = resolveTarget(ctx, platform, room, cookie);
    if (!target) {
      if (IsContextError(target.error())) return Fail(target.error());
      emit(systemEvent("解析直播间失败，" + delay + "后重试: " + target.error().Text()));
      continue;
    }

    danmaku::DanmakuEvent status;
    status.Type = danmaku::TypeStatus;
    status.Content = target->info.living ? "living" : "not_living";
    status.Count = target->info.living ? 1 : 0;
    status.Room = RoomOf(*target);
    status.TS = NowUnix();
    emit(std::move(status));

    auto run = client_->RunDanmaku(ctx, platform, target->danmakuID, cookie,
                                   [&](const nodebridge::DanmakuMessage& m) { emit(toBridgeDanmakuEvent(m, *target)); });
    if (!run) {
      const Error& err = run.error();
      if (IsContextError(err)) {
        // A time limit inside the bridge client ends the run quietly while the caller goes on.
        if (auto cerr = ctx.Err()) return Fail(*cerr);
        return {};
      }
      if (Is(err, nodebridge::ErrBridgeUnavailable)) {
        return Fail(Error::Kinded(KindUpstream, "直播弹幕桥接不可用: " + err.Text()));
      }
      log::Structured(log::Level::Debug, "bridge danmaku session ended",
                      {{"platform", platform}, {"danmaku_id", target->danmakuID}, {"err", err.Text()}});
    }
    if (auto cerr = ctx.Err()) return Fail(*cerr);
    emit(systemEvent("上游弹幕连接已断开（未开播/下播/网络波动），" + delay + "后自动重连"));
  }
}

}  // namespace skyvane::service
