/*
 * Supplies the built-in configuration and copies the runtime-editable sub-records, whole, between
 * Config and RuntimeConfig. Defaults starts from zero values, fills in the built-in ones and takes
 * the catalogue part from BuiltinVod.
 */
#include "config/config.hpp"

namespace skyvane::config {

// A runtime field must be listed both here and in MergeRuntime; left out here, it would silently
// come out zero or empty.
RuntimeConfig Config::Runtime() const {
  return RuntimeConfig{
      .Proxy = Proxy,
      .Douyin = Douyin,
      .Record = Record,
      .Watch = Watch,
      .Plugin = Plugin,
      .Convert = Convert,
      .Log = Log,
      .Storage = Storage,
      .Notify = Notify,
      .Vod = Vod,
  };
}

// Empty and zero values overwrite too, so to change one field, edit a copy taken from Runtime()
// and pass that.
void Config::MergeRuntime(const RuntimeConfig& rc) {
  Proxy = rc.Proxy;
  Douyin = rc.Douyin;
  Record = rc.Record;
  Watch = rc.Watch;
  Plugin = rc.Plugin;
  Convert = rc.Convert;
  Log = rc.Log;
  Storage = rc.Storage;
  Notify = rc.Notify;
  Vod = rc.Vod;
}

VodConfig BuiltinVod() {
  return VodConfig{
      .BaseURL = std::string(kDefaultVodBaseURL),
      .APIID = std::string(kDefaultVodAPIID),
      .APIKey = std::string(kDefaultVodAPIKey),
  };
}

Config Defaults() {
  Config c;
  c.Port = kDefaultPort;
  c.ServerMode = kDefaultServerMode;
  c.Record = {.Dir = std::string(kDefaultRecordDir),
              .MaxConcurrent = kDefaultRecordMaxConcurrent,
              .MinFreeMB = kDefaultRecordMinFreeMB};
  c.Watch = {
      .Dir = std::string(kDefaultWatchDir),
      .DanmakuDir = std::string(kDefaultWatchDanmakuDir),
      .Interval = kDefaultWatchInterval,
      .MaxTasks = kDefaultWatchMaxTasks,
  };
  c.Plugin = {.FFMpegDir = std::string(kDefaultFFMpegDir)};
  c.Convert = {.MaxConcurrent = kDefaultConvertMaxConcurrent};
  c.Log = {.Dir = std::string(kDefaultLogDir), .MaxEntries = kDefaultLogMaxEntries};
  c.Storage = {.RetentionDays = 0};
  c.Vod = BuiltinVod();
  // Must follow the BuiltinVod assignment, which replaces the whole record and leaves Concurrency
  // at 0.
  c.Vod.Concurrency = kDefaultVodConcurrency;
  c.Notify = {.FoldSeconds = kDefaultNotifyFoldSeconds};
  return c;
}

}  // namespace skyvane::config
