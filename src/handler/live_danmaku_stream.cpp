// GET /api/v1/live/danmaku: one room's live chat over a WebSocket, one JSON event a message,
// each event also kept in a danmaku archive. Three tasks per connection: the request task
// runs the source (which calls emit), the writer is the only one writing to the socket, the
// reader the only one reading (it only watches for pongs and the client going away).
#include <chrono>
#include <thread>

#include "core/strings.hpp"
#include "danmaku/event.hpp"
#include "handler/danmaku_outbox.hpp"
#include "handler/envelope.hpp"
#include "handler/live_handler.hpp"
#include "net/websocket.hpp"
#include "service/bridge_danmaku_service.hpp"
#include "service/danmaku_store_service.hpp"

namespace skyvane::handler {

namespace {

constexpr int kCloseNormal = 1000;

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sends queued events and the pings until the source has ended, then the rest of the queue
// and the close frame. A failed write ends the connection, and through `cancel` the source.
void writerTask(net::WebSocket& ws, danmakuOutbox& out, const DanmakuStreamTimings& t, const CancelFunc& cancel) {
  auto next_ping = Clock::now() + t.ping_interval;
  for (;;) {
    auto ev = out.Next(next_ping);
    if (ev) {
      if (!ws.WriteText(danmaku::EncodeEvent(*ev) + "\n")) return cancel();
      continue;
    }
    if (out.Stopped()) break;
    if (Clock::now() >= next_ping) {
      if (!ws.Ping()) return cancel();
      next_ping = Clock::now() + t.ping_interval;
    }
  }
  while (auto ev = out.TryNext()) (void)ws.WriteText(danmaku::EncodeEvent(*ev) + "\n");
  (void)ws.Close(kCloseNormal, "bye");
}

// Messages from the client are discarded; only pongs move the deadline, so a client that
// talks but never answers a ping is still dropped.
void readerTask(net::WebSocket& ws, const CancelFunc& cancel) {
  while (ws.Read()) {
  }
  cancel();
}

}  // namespace

void LiveHandler::Danmaku(net::RequestContext& c) {
  auto platform_param = c.QueryOpt("platform");
  std::string platform = platform_param ? ToLowerASCII(TrimSpace(*platform_param)) : "douyin";
  std::string room = Trimmed(c.Query("room"));
  std::string engine = ToLowerASCII(TrimSpace(c.Query("engine")));
  std::string cookie = requestCookie(c);
  if (room.empty()) return Fail(c, 400, 4000, "room 参数不能为空");
  if (!service::BridgeDanmakuService::Supports(platform)) {
    return Fail(c, 400, 4001, "弹幕桥支持的平台: douyin/bilibili/douyu/huya，当前: " + platform);
  }

  const DanmakuStreamDeps& deps = danmaku_;
  auto upgraded = c.UpgradeWebSocket([&deps](std::string_view origin) {
    if (origin.empty()) return true;
    for (const auto& t : deps.trusted_origins) {
      if (origin == t) return true;
    }
    return false;
  });
  if (!upgraded) return;  // the WebSocket layer has answered
  net::WebSocket& ws = **upgraded;
  const DanmakuStreamTimings& t = deps.timings;
  ws.SetWriteTimeout(t.write_wait);

  auto [ctx, cancel] = WithCancel(c.Ctx());
  service::DanmakuArchive archive(deps.store, platform, room);
  danmakuOutbox out(t.full_queue_grace);

  // The deadline is set before the reader's first read so that a pong can never be lost to
  // the ordering of the two calls.
  ws.SetReadDeadline(Clock::now() + t.pong_wait);
  ws.OnPong([&ws, wait = t.pong_wait] { ws.SetReadDeadline(Clock::now() + wait); });
  std::thread writer([&ws, &out, &t, cancel = cancel] { writerTask(ws, out, t, cancel); });
  std::thread reader([&ws, cancel = cancel] { readerTask(ws, cancel); });

  danmaku::EmitFunc emit = [&archive, &out](danmaku::DanmakuEvent ev) {
    if (ev.TS == 0) ev.TS = NowUnix();
    archive.Write(ev);
    (void)out.Offer(std::move(ev));
  };
  emit(service::systemEvent("已连接弹幕桥（" + platform + "），正在建立上游连接"));

  Result<void> ran;
  if (platform == "douyin" && engine == "native") {
    if (deps.native) ran = deps.native(ctx, room, cookie, emit);
    else ran = Fail(Error::Kinded(KindUnsupported, "内置抖音弹幕引擎不可用，请改用弹幕桥（engine 不传 native）"));
  } else if (deps.bridge != nullptr) {
    ran = deps.bridge->RunDanmaku(ctx, platform, room, cookie, emit);
  } else {
    ran = Fail(Error::New("直播弹幕桥接未初始化"));
  }
  if (!ran && !Is(ran.error(), ErrCanceled)) {
    danmaku::DanmakuEvent ev;
    ev.Type = danmaku::TypeError;
    ev.Message = UserMessage(ran.error());
    ev.TS = NowUnix();
    (void)out.Offer(std::move(ev));  // for the client only, not the archive
  }

  cancel();
  out.Stop();
  writer.join();
  archive.Close();
  // The close handshake normally ends the read already; a client that never answers it is
  // cut off here.
  ws.SetReadDeadline(Clock::now());
  reader.join();
}

}  // namespace skyvane::handler
