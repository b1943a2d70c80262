// Douyin live rooms through our own live chat client: the status check behind the Douyin
// status route, and a danmaku source that runs one room until its context ends, reconnecting
// after every upstream disconnect and reporting what happens as status/system events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "danmaku/douyin/live_client.hpp"
#include "danmaku/douyin/options.hpp"
#include "danmaku/emit.hpp"
#include "live/douyin_link.hpp"
#include "model/douyin_status.hpp"

namespace skyvane::service {

// Builds one client for (room, cookie, TikHub key); an empty key means local signing.
using DouyinClientFactory = std::function<Result<std::unique_ptr<danmaku::douyin::LiveClient>>(
    const std::string& room, const std::string& cookie, const std::string& tikhub_key)>;

struct DouyinLiveOptions {
  std::chrono::milliseconds retry_delay{30000};
  std::chrono::milliseconds status_timeout{15000};
  // Where the real client connects (tests point it at local fakes).
  danmaku::douyin::ClientOptions client;
  // Replaces the real client (tests use a fake); empty means the real one.
  DouyinClientFactory factory;
  // Reads the links users give for a room (share texts, short links, reflow pages). The
  // program passes the live parser's own, so both accept the same links and share what they
  // resolved; tests point it at local fakes.
  live::douyinLinkResolver links;
};

class DouyinLiveService {
 public:
  static std::unique_ptr<DouyinLiveService> NewDouyinLiveService(std::string cookie, std::string tikhub_key,
                                                                 DouyinLiveOptions opts = {});

  // Replaces the default cookie and the TikHub key (runtime configuration).
  void SetDefaults(std::string cookie, std::string tikhub_key);

  Result<model::DouyinStatus> CheckStatus(const Context& ctx, std::string_view room, std::string_view cookie) const;

  // Returns the context's error when it ends, or a terminal failure (kind upstream) when
  // the room does not exist; input errors (kind invalid_input) come before any event. A link
  // that cannot be resolved for now (its request failed) is tried again after the retry delay.
  Result<void> RunDanmaku(const Context& ctx, std::string_view room, std::string_view cookie,
                          const danmaku::EmitFunc& emit) const;

 private:
  DouyinLiveService(std::string cookie, std::string tikhub_key, DouyinLiveOptions opts);

  // The web_rid of the room the user gave; blank is an input error.
  Result<std::string> lookupRoom(const Context& ctx, std::string_view room) const;
  Result<std::unique_ptr<danmaku::douyin::LiveClient>> newInstance(const std::string& room,
                                                                   std::string_view cookie) const;

  struct SessionEnd {
    bool terminal = false;
    std::string message;
  };
  SessionEnd runSession(const Context& ctx, danmaku::douyin::LiveClient& client, const std::string& room,
                        const danmaku::EmitFunc& emit) const;

  mutable std::shared_mutex mu_;
  std::string cookie_;
  std::string tikhubKey_;
  DouyinLiveOptions opts_;
};

}  // namespace skyvane::service
