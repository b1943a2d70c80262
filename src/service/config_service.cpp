#include "service/config_service.hpp"

#include <utility>

#include <fmt/format.h>

#include "config/env.hpp"
#include "config/runtime_file.hpp"
#include "config/validate.hpp"
#include "core/strings.hpp"
#include "notify/channel.hpp"
#include "service/invalid_input.hpp"
#include "service/runtime_keys.hpp"

namespace skyvane::service {

namespace {

// The catalogue key as answers show it: masked when set, empty when not.
std::string MaskVodKey(const std::string& key) { return key.empty() ? std::string() : std::string(notify::kMask); }

// A key sent back masked takes the stored one, unless the address moved to another host
// (then it has to be typed again); an empty stored key stays empty.
Result<void> RestoreVodKey(config::VodConfig& next, const config::VodConfig& stored) {
  if (Trimmed(next.APIKey) != notify::kMask) return {};
  const std::string address = Trimmed(next.BaseURL);
  if (!stored.APIKey.empty() && !address.empty() && address != Trimmed(stored.BaseURL)) {
    return Fail(InvalidInput("资源站地址已更改，请重新填写资源站密钥"));
  }
  next.APIKey = stored.APIKey;
  return {};
}

}  // namespace

std::unique_ptr<ConfigService> ConfigService::NewConfigService(const config::Config& cfg, RuntimeSetters setters) {
  return std::make_unique<ConfigService>(cfg.RuntimePath, cfg.Runtime(), config::EnvLockedFields(),
                                         std::move(setters));
}

ConfigService::ConfigService(std::string runtime_path, config::RuntimeConfig current,
                             std::vector<std::string> env_locked, RuntimeSetters setters)
    : runtimePath_(std::move(runtime_path)),
      current_(std::move(current)),
      envLocked_(std::move(env_locked)),
      setters_(std::move(setters)) {}

ConfigView ConfigService::Get() const {
  std::lock_guard lk(mu_);
  ConfigView view{envLocked_, runtimePath_, current_};
  view.Config.Notify.Channels.Text = notify::MaskChannelsJSON(current_.Notify.Channels.Text);
  view.Config.Vod.APIKey = MaskVodKey(current_.Vod.APIKey);
  return view;
}

config::NotifyConfig ConfigService::Notify() const {
  std::lock_guard lk(mu_);
  return current_.Notify;
}

Result<ConfigUpdate> ConfigService::Update(config::RuntimeConfig next) {
  {
    // Secrets come back masked from Get: those keep the stored value.
    std::lock_guard lk(mu_);
    if (!next.Notify.Channels.Text.empty()) {
      auto restored = notify::RestoreMaskedJSON(next.Notify.Channels.Text, current_.Notify.Channels.Text);
      if (!restored) return Fail(InvalidInput(restored.error().Text()));
      next.Notify.Channels.Text = std::move(*restored);
    }
    if (auto r = RestoreVodKey(next.Vod, current_.Vod); !r) return Fail(r.error());
  }
  if (auto v = config::ValidateRuntime(next); !v) return Fail(InvalidInput(v.error().Text()));
  if (auto ch = notify::ParseChannels(next.Notify.Channels.Text); !ch) return Fail(InvalidInput(ch.error().Text()));

  std::lock_guard lk(mu_);
  for (const auto& key : envLocked_) {
    if (RuntimeValue(current_, key) != RuntimeValue(next, key)) {
      return Fail(InvalidInput(fmt::format("{} 已被环境变量 {} 覆盖，请在运行环境中修改该变量并重启应用", key, EnvVarOf(key))));
    }
  }
  // Saved before anything changes, so a disk failure leaves the running values alone.
  if (auto s = config::SaveRuntime(runtimePath_, next); !s) {
    return Fail(InvalidInput("保存运行配置失败: " + s.error().Text()));
  }
  config::RuntimeConfig old_rc = std::exchange(current_, next);
  ConfigUpdate out;
  out.Applied = apply(old_rc, current_);
  out.RestartRequired = RestartRequiredKeys(old_rc, current_);
  return out;
}

std::vector<std::string> ConfigService::apply(const config::RuntimeConfig& o, const config::RuntimeConfig& n) {
  std::vector<std::string> applied;
  const bool cookie = o.Douyin.Cookie != n.Douyin.Cookie;
  const bool key = o.Douyin.TikHubKey != n.Douyin.TikHubKey;
  if (cookie || key) {
    if (setters_.DouyinLiveDefaults) setters_.DouyinLiveDefaults(n.Douyin.Cookie, n.Douyin.TikHubKey);
    if (setters_.ShareCookie) setters_.ShareCookie(n.Douyin.Cookie);
    if (cookie) applied.emplace_back("douyin.cookie");
    if (key) applied.emplace_back("douyin.tikhub_key");
  }
  if (o.Record.MaxConcurrent != n.Record.MaxConcurrent) {
    if (setters_.RecordMaxConcurrent) setters_.RecordMaxConcurrent(n.Record.MaxConcurrent);
    applied.emplace_back("record.max_concurrent");
  }
  if (o.Record.MinFreeMB != n.Record.MinFreeMB) {
    if (setters_.RecordMinFreeMB) setters_.RecordMinFreeMB(n.Record.MinFreeMB);
    applied.emplace_back("record.min_free_mb");
  }
  if (o.Convert.MaxConcurrent != n.Convert.MaxConcurrent) {
    if (setters_.ConvertMaxConcurrent) setters_.ConvertMaxConcurrent(n.Convert.MaxConcurrent);
    applied.emplace_back("convert.max_concurrent");
  }
  const bool interval = o.Watch.Interval != n.Watch.Interval;
  const bool tasks = o.Watch.MaxTasks != n.Watch.MaxTasks;
  if (interval || tasks) {
    if (setters_.WatchDefaults) setters_.WatchDefaults(n.Watch.Interval, n.Watch.MaxTasks);
    if (interval) applied.emplace_back("watch.interval");
    if (tasks) applied.emplace_back("watch.max_tasks");
  }
  if (o.Watch.DanmakuDir != n.Watch.DanmakuDir) {
    // Only the watch service follows; the danmaku store and burn-in keep theirs until restart.
    if (setters_.WatchDanmakuDir) setters_.WatchDanmakuDir(n.Watch.DanmakuDir);
    applied.emplace_back("watch.danmaku_dir");
  }
  if (o.Log.MaxEntries != n.Log.MaxEntries) {
    if (setters_.LogMaxEntries) setters_.LogMaxEntries(n.Log.MaxEntries);
    applied.emplace_back("log.max_entries");
  }
  if (o.Notify != n.Notify) {
    if (setters_.Notify) setters_.Notify(n.Notify);
    applied.emplace_back("notify");
  }
  // The storage cleanup reads the retention from here at each run.
  if (o.Storage.RetentionDays != n.Storage.RetentionDays) applied.emplace_back("storage.retention_days");
  const bool vod_address = o.Vod.BaseURL != n.Vod.BaseURL;
  const bool vod_id = o.Vod.APIID != n.Vod.APIID;
  const bool vod_key = o.Vod.APIKey != n.Vod.APIKey;
  if (vod_address || vod_id || vod_key) {
    if (setters_.VodCatalogue) setters_.VodCatalogue(n.Vod);
    if (vod_address) applied.emplace_back("vod.base_url");
    if (vod_id) applied.emplace_back("vod.api_id");
    if (vod_key) applied.emplace_back("vod.apikey");
  }
  if (o.Vod.Concurrency != n.Vod.Concurrency) {
    if (setters_.VodConcurrency) setters_.VodConcurrency(n.Vod.Concurrency);
    applied.emplace_back("vod.concurrency");
  }
  return applied;
}

std::vector<std::string> RestartRequiredKeys(const config::RuntimeConfig& o, const config::RuntimeConfig& n) {
  std::vector<std::string> keys;
  if (o.Proxy != n.Proxy) keys.emplace_back("proxy");
  if (o.Record.Dir != n.Record.Dir) keys.emplace_back("record.dir");
  if (o.Watch.Dir != n.Watch.Dir) keys.emplace_back("watch.dir");
  if (o.Plugin.FFMpegDir != n.Plugin.FFMpegDir) keys.emplace_back("plugin.ffmpeg_dir");
  if (o.Log.Dir != n.Log.Dir) keys.emplace_back("log.dir");
  return keys;
}

}  // namespace skyvane::service
