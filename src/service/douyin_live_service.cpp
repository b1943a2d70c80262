#include "service/douyin_live_service.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/gofmt.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "danmaku/douyin/client.hpp"
#include "danmaku/douyin_room.hpp"
#include "live/hosts.hpp"
#include "service/douyin_event_mapping.hpp"

namespace skyvane::service {

namespace dy = danmaku::douyin;

namespace {

std::int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

danmaku::DanmakuEvent systemEvent(std::string message) {
  danmaku::DanmakuEvent ev;
  ev.Type = std::string(danmaku::TypeSystem);
  ev.Message = std::move(message);
  ev.TS = nowUnix();
  return ev;
}

Error missingRoom() {
  return Error::Kinded(KindInvalidInput, fmt::format("room 不能为空，请传直播间标识或 {} 链接", live::hosts::kDouyinLive));
}

// Disposes a client however the scope ends.
struct Disposer {
  dy::LiveClient* c;
  ~Disposer() {
    if (c) c->Dispose();
  }
};

}  // namespace

DouyinLiveService::DouyinLiveService(std::string cookie, std::string tikhub_key, DouyinLiveOptions opts)
    : cookie_(Trimmed(cookie)), tikhubKey_(Trimmed(tikhub_key)), opts_(std::move(opts)) {
  if (!opts_.factory) {
    opts_.factory = [client_opts = opts_.client](const std::string& room, const std::string& cookie,
                                                 const std::string& key)
        -> Result<std::unique_ptr<dy::LiveClient>> {
      auto c = dy::Client::New(room, cookie, key, client_opts);
      if (!c) return Fail(c.error());
      return std::unique_ptr<dy::LiveClient>(std::move(*c));
    };
  }
}

std::unique_ptr<DouyinLiveService> DouyinLiveService::NewDouyinLiveService(std::string cookie, std::string tikhub_key,
                                                                           DouyinLiveOptions opts) {
  return std::unique_ptr<DouyinLiveService>(
      new DouyinLiveService(std::move(cookie), std::move(tikhub_key), std::move(opts)));
}

void DouyinLiveService::SetDefaults(std::string cookie, std::string tikhub_key) {
  std::unique_lock lock(mu_);
  cookie_ = Trimmed(cookie);
  tikhubKey_ = Trimmed(tikhub_key);
}

Result<std::unique_ptr<dy::LiveClient>> DouyinLiveService::newInstance(const std::string& room,
                                                                       std::string_view cookie) const {
  std::string c = Trimmed(cookie);
  std::string key;
  {
    std::shared_lock lock(mu_);
    if (c.empty()) c = cookie_;
    key = tikhubKey_;
  }
  return opts_.factory(room, c, key);
}

Result<std::string> DouyinLiveService::lookupRoom(const Context& ctx, std::string_view room) const {
  if (TrimSpace(room).empty()) return Fail(missingRoom());
  return danmaku::LookupDouyinChatRoom(ctx, opts_.links, room);
}

Result<model::DouyinStatus> DouyinLiveService::CheckStatus(const Context& ctx, std::string_view room,
                                                           std::string_view cookie) const {
  auto found = lookupRoom(ctx, room);
  if (!found) return Fail(found.error());
  const std::string& id = *found;
  auto client = newInstance(id, cookie);
  if (!client) return Fail(Error::Kinded(KindInvalidInput, "创建抖音直播实例失败: " + client.error().Text()));
  Disposer dispose{client->get()};
  auto ans = (*client)->CheckLiveStatus(ctx);
  if (ans.Err && !dy::IsSoftStatusError(*ans.Err)) {
    return Fail(Error::Kinded(KindUpstream, "查询抖音直播状态失败: " + ans.Err->Text()));
  }
  const auto& st = ans.Status;
  return model::DouyinStatus{.Code = st.Code,
                             .Live = st.Live,
                             .RoomID = st.RoomID,
                             .UserUniqueID = st.UserUniqueID,
                             .AnchorName = st.AnchorName,
                             .Title = st.Title,
                             .Avatar = st.Avatar,
                             .RoomIDOrURL = id};
}

Result<void> DouyinLiveService::RunDanmaku(const Context& ctx, std::string_view room, std::string_view cookie,
                                           const danmaku::EmitFunc& emit) const {
  std::string id;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && !ctx.Sleep(opts_.retry_delay)) return Fail(*ctx.Err());
    auto found = lookupRoom(ctx, room);
    if (found) {
      id = std::move(*found);
      break;
    }
    if (auto err = ctx.Err()) return Fail(*err);
    if (found.error().Kind() != KindUpstream) return Fail(found.error());
    emit(systemEvent("解析抖音直播间失败，" + FormatDuration(opts_.retry_delay) + " 后重试: " + found.error().Text()));
  }
  {
    auto probe = newInstance(id, cookie);
    if (!probe) return Fail(Error::Kinded(KindInvalidInput, "创建抖音直播实例失败: " + probe.error().Text()));
    (*probe)->Dispose();
  }
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && !ctx.Sleep(opts_.retry_delay)) return Fail(*ctx.Err());
    if (auto err = ctx.Err()) return Fail(*err);
    auto client = newInstance(id, cookie);
    if (!client) {
      emit(systemEvent("抖音采集实例创建失败，等待重试: " + client.error().Text()));
      continue;
    }
    SessionEnd end;
    {
      Disposer dispose{client->get()};
      end = runSession(ctx, **client, id, emit);
    }
    if (end.terminal) return Fail(Error::Kinded(KindUpstream, end.message));
    if (auto err = ctx.Err()) return Fail(*err);
    emit(systemEvent("上游连接已断开（未开播/主播下播/网络波动），" + FormatDuration(opts_.retry_delay) +
                     " 后自动重连"));
  }
}

DouyinLiveService::SessionEnd DouyinLiveService::runSession(const Context& ctx, dy::LiveClient& client,
                                                            const std::string& room,
                                                            const danmaku::EmitFunc& emit) const {
  dy::StatusAnswer ans;
  {
    auto [sctx, cancel] = WithTimeout(ctx, opts_.status_timeout);
    ans = client.CheckLiveStatus(sctx);
    cancel();
  }
  const auto& st = ans.Status;
  danmaku::DanmakuEvent status;
  status.Type = std::string(danmaku::TypeStatus);
  status.Content = st.Code;
  status.Count = st.Live.value_or(false) ? 1 : 0;
  status.Room = danmaku::DanmakuRoom{room, st.AnchorName, st.Title, st.Avatar};
  status.TS = nowUnix();
  emit(std::move(status));
  if (st.Code == dy::StatusNotFound || st.Code == dy::StatusAccountNoRoom) {
    return SessionEnd{true, "直播间不存在（" + st.Code + "）"};
  }

  auto sub = client.SubscribeMessage([&emit](const dy::ReceivedMessage& m) { emit(toDanmakuEvent(m)); });
  // Start's outcome travels through this one-slot hand-off.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<void>> started;
  std::jthread runner([&] {
    // Anything thrown below (a client bug, a bad answer it did not expect) ends this session
    // with an error and a reconnect; escaping the thread would terminate the whole program.
    Result<void> r;
    try {
      r = client.Start();
    } catch (const std::exception& e) {
      r = Fail(Error::New(std::string("抖音采集会话异常结束: ") + e.what()));
    } catch (...) {
      r = Fail(Error::New("抖音采集会话异常结束"));
    }
    std::lock_guard lock(mu);
    started = std::move(r);
    cv.notify_all();
  });
  {
    auto reg = ctx.OnDone([&] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started.has_value() || ctx.Done(); });
  }
  client.Unsubscribe(sub);
  bool ended_by_ctx;
  {
    std::lock_guard lock(mu);
    ended_by_ctx = !started.has_value();
  }
  if (ended_by_ctx) {
    client.Close();
    runner.join();
    return {};
  }
  runner.join();
  if (!*started) {
    log::Structured(log::Level::Debug, "douyin live session ended",
                    {{"live_id", room}, {"err", started->error().Text()}});
  }
  return {};
}

}  // namespace skyvane::service
