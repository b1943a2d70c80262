// The process configuration record and its runtime-editable subset.
//
// Records are plain aggregates whose members start at zero values; the built-in defaults
// come from Defaults(). Decoders (YAML, JSON) rely on that: a default-constructed record is
// the "nothing given" state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skyvane::config {

struct DouyinConfig {
  std::string Cookie;     // cookie
  std::string TikHubKey;  // tikhub_key
  bool operator==(const DouyinConfig&) const = default;
};

struct RecordConfig {
  std::string Dir;                // dir
  std::int64_t MaxConcurrent = 0;  // max_concurrent; 0 or less: unlimited
  // min_free_mb: below this much free space on the recording disk no recording starts and
  // running ones stop; 0 turns the check off.
  std::int64_t MinFreeMB = 0;
  bool operator==(const RecordConfig&) const = default;
};

struct WatchConfig {
  std::string Dir;           // dir
  std::string DanmakuDir;    // danmaku_dir
  std::int64_t Interval = 0;  // interval, seconds
  std::int64_t MaxTasks = 0;  // max_tasks
  bool operator==(const WatchConfig&) const = default;
};

struct PluginConfig {
  std::string FFMpegDir;  // ffmpeg_dir
  bool operator==(const PluginConfig&) const = default;
};

struct ConvertConfig {
  std::int64_t MaxConcurrent = 0;  // max_concurrent; 0 or less: unlimited
  bool operator==(const ConvertConfig&) const = default;
};

struct LogConfig {
  std::string Dir;              // dir
  std::int64_t MaxEntries = 0;  // max_entries; 0 or less: keep every entry
  bool operator==(const LogConfig&) const = default;
};

struct StorageConfig {
  std::int64_t RetentionDays = 0;  // retention_days; 0 or less: no automatic cleanup
  bool operator==(const StorageConfig&) const = default;
};

// The catalogue (address, id, key) and the downloader's segments in flight.
struct VodConfig {
  std::string BaseURL;           // base_url
  std::string APIID;             // api_id
  std::string APIKey;            // apikey: a secret, masked in answers and never logged
  std::int64_t Concurrency = 0;  // concurrency: segments fetched at once per HLS download
  bool operator==(const VodConfig&) const = default;
};

// A nested value the key table cannot describe (lists, maps), kept as compact JSON text.
// The component that owns the value parses and checks it; empty text means "not given".
struct JSONText {
  std::string Text;
  bool operator==(const JSONText&) const = default;
};

struct NotifyConfig {
  std::int64_t FoldSeconds = 0;  // fold_seconds: the same event of a room within this is sent once
  JSONText Channels;             // channels: a list of channel records
  bool operator==(const NotifyConfig&) const = default;
};

// The part of the configuration the settings screen may change while the program runs.
struct RuntimeConfig {
  std::string Proxy;
  DouyinConfig Douyin;
  RecordConfig Record;
  WatchConfig Watch;
  PluginConfig Plugin;
  ConvertConfig Convert;
  LogConfig Log;
  StorageConfig Storage;
  NotifyConfig Notify;
  VodConfig Vod;
  bool operator==(const RuntimeConfig&) const = default;
};

struct Config {
  std::string Port;
  std::string Proxy;
  std::string APIToken;
  std::string ServerMode;
  // media_proxy_allow_private: non-zero lets the media proxy fetch loopback, private and
  // link-local addresses (this machine's own API among them); refused by default.
  std::int64_t MediaProxyAllowPrivate = 0;
  DouyinConfig Douyin;
  RecordConfig Record;
  WatchConfig Watch;
  PluginConfig Plugin;
  ConvertConfig Convert;
  LogConfig Log;
  StorageConfig Storage;
  VodConfig Vod;
  NotifyConfig Notify;
  std::string RuntimePath;  // the overlay file; not read from files
  std::string DataDir;      // data root on mobile platforms; empty on desktop

  // The ten runtime fields, copied out or in as whole sub-records.
  RuntimeConfig Runtime() const;
  void MergeRuntime(const RuntimeConfig& rc);

  bool operator==(const Config&) const = default;
};

// Built-in defaults.
inline constexpr std::string_view kDefaultPort = "8099";
inline constexpr std::string_view kDefaultServerMode = "debug";
inline constexpr std::string_view kDefaultRecordDir = "records";
inline constexpr std::int64_t kDefaultRecordMaxConcurrent = 5;
inline constexpr std::int64_t kDefaultRecordMinFreeMB = 1024;
inline constexpr std::string_view kDefaultWatchDir = "watch";
inline constexpr std::string_view kDefaultWatchDanmakuDir = "danmaku";
inline constexpr std::int64_t kDefaultWatchInterval = 30;
inline constexpr std::int64_t kDefaultWatchMaxTasks = 20;
inline constexpr std::string_view kDefaultFFMpegDir = "plugin/ffmpeg";
inline constexpr std::int64_t kDefaultConvertMaxConcurrent = 3;
inline constexpr std::string_view kDefaultLogDir = "logs";
inline constexpr std::int64_t kDefaultLogMaxEntries = 5000;
inline constexpr std::int64_t kDefaultNotifyFoldSeconds = 300;

// The VOD catalogue ships unconfigured: whoever runs the program supplies endpoint, id and
// key (settings screen, file or VOD_* variables). Empty values take these built-in ones.
inline constexpr std::string_view kDefaultVodBaseURL = "";
inline constexpr std::string_view kDefaultVodAPIID = "";
inline constexpr std::string_view kDefaultVodAPIKey = "";
// Segments in flight per HLS download: the downloader's own default and limits.
inline constexpr std::int64_t kDefaultVodConcurrency = 8;
inline constexpr std::int64_t kMinVodConcurrency = 1;
inline constexpr std::int64_t kMaxVodConcurrency = 32;

Config Defaults();
VodConfig BuiltinVod();

}  // namespace skyvane::config
