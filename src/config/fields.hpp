// One table of keys per record, shared by the YAML and JSON codecs so that key names and
// their order are written down once. A visitor is called as v(key, member) for every field
// in declaration order; members are std::string, std::int64_t, JSONText or another record.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "config/config.hpp"

namespace skyvane::config::fields {

template <typename C, typename T>
concept RecordOf = std::same_as<std::remove_const_t<C>, T>;

template <RecordOf<DouyinConfig> C, typename V>
void Visit(C& c, V& v) {
  v("cookie", c.Cookie);
  v("tikhub_key", c.TikHubKey);
}

template <RecordOf<RecordConfig> C, typename V>
void Visit(C& c, V& v) {
  v("dir", c.Dir);
  v("max_concurrent", c.MaxConcurrent);
  v("min_free_mb", c.MinFreeMB);
}

template <RecordOf<WatchConfig> C, typename V>
void Visit(C& c, V& v) {
  v("dir", c.Dir);
  v("danmaku_dir", c.DanmakuDir);
  v("interval", c.Interval);
  v("max_tasks", c.MaxTasks);
}

template <RecordOf<PluginConfig> C, typename V>
void Visit(C& c, V& v) {
  v("ffmpeg_dir", c.FFMpegDir);
}

template <RecordOf<ConvertConfig> C, typename V>
void Visit(C& c, V& v) {
  v("max_concurrent", c.MaxConcurrent);
}

template <RecordOf<LogConfig> C, typename V>
void Visit(C& c, V& v) {
  v("dir", c.Dir);
  v("max_entries", c.MaxEntries);
}

template <RecordOf<StorageConfig> C, typename V>
void Visit(C& c, V& v) {
  v("retention_days", c.RetentionDays);
}

template <RecordOf<NotifyConfig> C, typename V>
void Visit(C& c, V& v) {
  v("fold_seconds", c.FoldSeconds);
  v("channels", c.Channels);
}

// The key reaches JSON answers only masked (the configuration service masks it).
template <RecordOf<VodConfig> C, typename V>
void Visit(C& c, V& v) {
  v("base_url", c.BaseURL);
  v("api_id", c.APIID);
  v("apikey", c.APIKey);
  v("concurrency", c.Concurrency);
}

template <RecordOf<RuntimeConfig> C, typename V>
void Visit(C& c, V& v) {
  v("proxy", c.Proxy);
  v("douyin", c.Douyin);
  v("record", c.Record);
  v("watch", c.Watch);
  v("plugin", c.Plugin);
  v("convert", c.Convert);
  v("log", c.Log);
  v("storage", c.Storage);
  v("notify", c.Notify);
  v("vod", c.Vod);
}

// File keys only: RuntimePath and DataDir are never read from files.
template <RecordOf<Config> C, typename V>
void Visit(C& c, V& v) {
  v("port", c.Port);
  v("proxy", c.Proxy);
  v("api_token", c.APIToken);
  v("server_mode", c.ServerMode);
  v("media_proxy_allow_private", c.MediaProxyAllowPrivate);
  v("douyin", c.Douyin);
  v("record", c.Record);
  v("watch", c.Watch);
  v("plugin", c.Plugin);
  v("convert", c.Convert);
  v("log", c.Log);
  v("storage", c.Storage);
  v("vod", c.Vod);
  v("notify", c.Notify);
}

// Type names for error messages.
inline std::string_view TypeName(const std::string&) { return "string"; }
inline std::string_view TypeName(const std::int64_t&) { return "int"; }
inline std::string_view TypeName(const DouyinConfig&) { return "DouyinConfig"; }
inline std::string_view TypeName(const RecordConfig&) { return "RecordConfig"; }
inline std::string_view TypeName(const WatchConfig&) { return "WatchConfig"; }
inline std::string_view TypeName(const PluginConfig&) { return "PluginConfig"; }
inline std::string_view TypeName(const ConvertConfig&) { return "ConvertConfig"; }
inline std::string_view TypeName(const LogConfig&) { return "LogConfig"; }
inline std::string_view TypeName(const StorageConfig&) { return "StorageConfig"; }
inline std::string_view TypeName(const VodConfig&) { return "VodConfig"; }
inline std::string_view TypeName(const NotifyConfig&) { return "NotifyConfig"; }
inline std::string_view TypeName(const JSONText&) { return "list"; }
inline std::string_view TypeName(const RuntimeConfig&) { return "RuntimeConfig"; }
inline std::string_view TypeName(const Config&) { return "Config"; }

template <typename T>
inline constexpr bool kIsLeaf = std::same_as<std::remove_const_t<T>, std::string> ||
                                std::same_as<std::remove_const_t<T>, std::int64_t> ||
                                std::same_as<std::remove_const_t<T>, JSONText>;

// "record" + "dir" → "record.dir": the dotted key used in messages and env bindings.
inline std::string JoinKey(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string out(prefix);
  out.push_back('.');
  out.append(key);
  return out;
}

}  // namespace skyvane::config::fields
