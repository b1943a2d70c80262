// How a changed runtime setting reaches the services that can take it without a restart.
// The router fills one callback per setter of a service it has built; an empty callback
// means that no running service takes the value (the key is still reported as applied: it
// is live for every service that exists).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/config.hpp"

namespace skyvane::service {

struct RuntimeSetters {
  // Douyin live service: SetDefaults(cookie, tikhub_key).
  std::function<void(const std::string& cookie, const std::string& tikhub_key)> DouyinLiveDefaults;
  // Short-video parse service: SetUserCookie(cookie).
  std::function<void(const std::string& cookie)> ShareCookie;
  // Recording service: SetMaxConcurrent(n).
  std::function<void(std::int64_t n)> RecordMaxConcurrent;
  // Recording service: SetMinFreeMB(mb), which the next free-space check uses.
  std::function<void(std::int64_t mb)> RecordMinFreeMB;
  // Conversion service: SetMaxConcurrent(n).
  std::function<void(std::int64_t n)> ConvertMaxConcurrent;
  // Watch service: SetDefaults(interval seconds, max tasks).
  std::function<void(std::int64_t interval, std::int64_t max_tasks)> WatchDefaults;
  // Watch service: SetDanmakuDir(dir).
  std::function<void(const std::string& dir)> WatchDanmakuDir;
  // API call log service: SetMaxEntries(n), which trims at once.
  std::function<void(std::int64_t n)> LogMaxEntries;
  // Notifications: Apply(settings), channels and folding window at once.
  std::function<void(const config::NotifyConfig&)> Notify;
  // VOD catalogue: SetSettings(address, id, key), used from the next search on.
  std::function<void(const config::VodConfig&)> VodCatalogue;
  // VOD downloads: SetConcurrency(n), for downloads started afterwards.
  std::function<void(std::int64_t n)> VodConcurrency;
};

}  // namespace skyvane::service
