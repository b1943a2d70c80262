// Builds every service and handler in a fixed order and registers the routes.
#pragma once

#include <memory>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"
#include "handler/api_log_handler.hpp"
#include "handler/cleanup_handler.hpp"
#include "handler/config_handler.hpp"
#include "handler/live_danmaku_handler.hpp"
#include "handler/burn_handler.hpp"
#include "handler/convert_handler.hpp"
#include "handler/record_handler.hpp"
#include "handler/live_handler.hpp"
#include "handler/notify_handler.hpp"
#include "handler/download_handler.hpp"
#include "handler/system_handler.hpp"
#include "handler/ui_handler.hpp"
#include "handler/video_handler.hpp"
#include "handler/vod_handler.hpp"
#include "handler/watch_handler.hpp"
#include "net/engine.hpp"
#include "notify/notifier.hpp"
#include "plugin/ffmpeg/engine.hpp"
#include "live/live_service.hpp"
#include "service/api_log_service.hpp"
#include "service/cleanup_service.hpp"
#include "service/config_service.hpp"
#include "service/bridge_danmaku_service.hpp"
#include "service/burn_service.hpp"
#include "service/danmaku_store_service.hpp"
#include "service/douyin_live_service.hpp"
#include "service/convert_service.hpp"
#include "service/record_service.hpp"
#include "service/parser_service.hpp"
#include "service/vod_download_service.hpp"
#include "service/vod_service.hpp"
#include "service/bridge_danmaku_service.hpp"
#include "service/watch_service.hpp"

namespace skyvane::router {

// Start-up values published by the root endpoint (empty on desktop).
struct StorageInfo {
  std::string mode;
  std::string path;
};

// The routing engine with everything it serves; services live as long as it does.
struct App {
  // First: the watch manager and the job services hand it events until they are gone.
  std::unique_ptr<notify::Notifier> notifier;
  std::shared_ptr<const plugin::ffmpeg::Engine> ffmpeg;
  std::unique_ptr<service::ConvertService> convert;
  std::unique_ptr<service::RecordService> recordService;
  std::unique_ptr<service::ParserService> parser;
  std::unique_ptr<service::APILogService> apiLogs;
  std::unique_ptr<service::DanmakuStoreService> danmakuStore;
  std::unique_ptr<service::BurnService> burn;
  std::unique_ptr<live::LiveService> liveService;
  std::unique_ptr<service::BridgeDanmakuService> bridgeDanmaku;
  std::unique_ptr<service::DouyinLiveService> douyinLive;
  std::unique_ptr<service::VodService> vod;
  std::unique_ptr<service::VodDownloadService> vodDownloads;
  // Declared after the services it uses, so that it is destroyed before them.
  std::unique_ptr<service::WatchService> watch;
  // Declared after the services whose setters it calls; the storage service after both it
  // reads, so that its daily task stops before they go.
  std::unique_ptr<service::ConfigService> configService;
  std::unique_ptr<service::StorageService> storage;
  std::unique_ptr<handler::SystemHandler> systemHandler;
  std::unique_ptr<handler::ConvertHandler> convertHandler;
  std::unique_ptr<handler::BurnHandler> burnHandler;
  std::unique_ptr<handler::LiveHandler> liveHandler;
  std::unique_ptr<handler::VideoHandler> videoHandler;
  std::unique_ptr<handler::PlatformHandler> platformHandler;
  std::unique_ptr<handler::DownloadHandler> downloadHandler;
  std::unique_ptr<handler::APILogHandler> apiLogHandler;
  std::unique_ptr<handler::LiveDanmakuHandler> liveDanmakuHandler;
  std::unique_ptr<handler::RecordHandler> recordHandler;
  std::unique_ptr<handler::VodHandler> vodHandler;
  std::unique_ptr<handler::ConfigHandler> configHandler;
  std::unique_ptr<handler::NotifyHandler> notifyHandler;
  std::unique_ptr<handler::StorageHandler> storageHandler;
  std::unique_ptr<handler::WatchHandler> watchHandler;
  net::Engine engine;
};

// A failure is the message the process logs before it exits with status 1.
Result<std::unique_ptr<App>> New(const config::Config& cfg, const StorageInfo& storage = {});

// Ends the background work whose state or files must reach disk before the process exits
// without running destructors: the watch tasks' last state write, recordings' final metadata,
// and conversions and burn-ins, which remove their partial output.
void Quiesce(App& app);

}  // namespace skyvane::router
