#include "router/router.hpp"
#include "router/test_origins.hpp"

#include "core/gofmt.hpp"
#include "core/log.hpp"
#include "live/douyin_ttwid.hpp"
#include "live/hosts.hpp"
#include "live/nodebridge/client.hpp"
#include "live/registry.hpp"
#include "middleware/middleware.hpp"
#include "router/server.hpp"
#include "router/douyin_env.hpp"

namespace skyvane::router {

namespace {

// The setting's range is the downloader's own.
static_assert(config::kDefaultVodConcurrency == hlsdl::kDefaultConcurrency);
static_assert(config::kMaxVodConcurrency == hlsdl::kMaxConcurrency);

Result<net::Mode> ParseMode(std::string_view mode) {
  if (mode.empty() || mode == "debug") return net::Mode::Debug;
  if (mode == "release") return net::Mode::Release;
  if (mode == "test") return net::Mode::Test;
  return Fail(Errorf("未知的 server_mode {}，可选值为 debug、release、test", Quote(mode)));
}

// The recording service reaches rooms through the live parser registry.
Result<service::LiveParserOps> MatchLiveParser(const std::string& url) {
  auto parser = live::DefaultRegistry().Match(url);
  if (!parser) return Fail(parser.error());
  std::shared_ptr<const live::Parser> p = *parser;
  return service::LiveParserOps{
      .Platform = p->Platform(),
      .GetRoomInfo = [p](const Context& ctx, const std::string& u, const std::string& cookie) {
        return p->GetRoomInfo(ctx, u, cookie);
      },
      .GetStreamURL = [p](const Context& ctx, const std::string& u, const std::string& quality,
                          const std::string& cookie) { return p->GetStreamURL(ctx, u, quality, cookie); },
  };
}

template <typename H>
net::HandlerFunc Bind(H* h, void (H::*fn)(net::RequestContext&)) {
  return [h, fn](net::RequestContext& c) { (h->*fn)(c); };
}

}  // namespace

Result<std::unique_ptr<App>> New(const config::Config& cfg, const StorageInfo& storage) {
  auto mode = ParseMode(cfg.ServerMode);
  if (!mode) return Fail(mode.error());
  auto app = std::make_unique<App>();
  net::Engine& r = app->engine;
  r.SetMode(*mode);

  r.Use(middleware::Recovery());
  r.Use(middleware::RequestID());
  r.Use(middleware::AccessLog());

  app->notifier = std::make_unique<notify::Notifier>();
  app->notifier->Apply(cfg.Notify);

  auto ffmpeg = plugin::ffmpeg::Engine::New(cfg.Plugin.FFMpegDir);
  if (!ffmpeg) return Fail(Error::WrapPrefix("初始化 ffmpeg 插件失败: ", ffmpeg.error()));
  app->ffmpeg = std::move(*ffmpeg);
  log::Printf("ffmpeg 插件就绪: {}", app->ffmpeg->FFmpegPath());

  auto convert = service::ConvertService::NewConvertService(service::NewFFmpegConvertEngine(app->ffmpeg),
                                                            cfg.Record.Dir, cfg.Convert.MaxConcurrent);
  if (!convert) return Fail(Error::WrapPrefix("初始化视频转换服务失败: ", convert.error()));
  app->convert = std::move(*convert);
  app->convert->SetNotifySink(app->notifier.get());
  // Every parser is registered before the server takes its first request. Test runs confined
  // to local fakes point Douyin's short links and reflow pages there too.
  const shortvideo::ParserOptions test_origins = TestOriginsFromEnv();
  // One reader of Douyin links for the live parser and the chat client's room lookup: both
  // accept the same links, and a share text resolved by one is known to the other.
  live::douyinLinkOptions douyin_link_opts;
  douyin_link_opts.origins = test_origins.origins;
  douyin_link_opts.only_mapped_origins = test_origins.only_mapped_origins;
  const live::douyinLinkResolver douyin_links(std::move(douyin_link_opts));
  live::BuiltinParserOptions live_opts{.douyin_links = douyin_links};
  live::RegisterBuiltinParsers(live::DefaultRegistry(), live_opts);
  recorder::ManagerOptions record_opts;
  record_opts.MinFreeBytes = service::MinFreeBytesOf(cfg.Record.MinFreeMB);
  auto records = service::RecordService::NewRecordService(cfg.Record.Dir, cfg.Record.MaxConcurrent, MatchLiveParser,
                                                          std::move(record_opts));
  if (!records) return Fail(Error::WrapPrefix("初始化录制服务失败: ", records.error()));
  app->recordService = std::move(*records);
  app->recordService->SetNotifySink(app->notifier.get());
  // Without a user cookie, share links are read with the same anonymous device cookie the
  // live room pages use — except in test runs confined to local fakes.
  service::ParserServiceOptions parser_opts{.origins = test_origins};
  if (!parser_opts.origins.only_mapped_origins) {
    parser_opts.ttwid = [](const Context& ctx) {
      return live::DefaultTtwidCache().getTtwid(ctx, live::hosts::kDouyinLiveRoot);
    };
  }
  app->parser = service::ParserService::NewParserService(cfg.Douyin.Cookie, std::move(parser_opts));

  auto logs = service::APILogService::NewAPILogService(cfg.Log.Dir, cfg.Log.MaxEntries);
  if (!logs) return Fail(Error::WrapPrefix("初始化调用日志服务失败: ", logs.error()));
  app->apiLogs = std::move(*logs);

  auto danmaku_store = service::DanmakuStoreService::NewDanmakuStoreService(cfg.Watch.DanmakuDir);
  if (!danmaku_store) return Fail(Error::WrapPrefix("初始化弹幕存储服务失败: ", danmaku_store.error()));
  app->danmakuStore = std::move(*danmaku_store);
  // The same bridge process as the live parsers: one node child for every caller.
  app->bridgeDanmaku = service::BridgeDanmakuService::NewBridgeDanmakuService(&live::nodebridge::Client::Default());
  // Restored watch tasks start polling from here on.
  auto watch = service::WatchService::NewWatchService(cfg.Watch, app->recordService.get(), app->bridgeDanmaku.get(),
                                                      app->convert.get(), nullptr, app->notifier.get());
  if (!watch) return Fail(Error::WrapPrefix("初始化监听服务失败: ", watch.error()));
  app->watch = std::move(*watch);
  auto burn = service::BurnService::NewBurnService(app->ffmpeg, cfg.Record.Dir, cfg.Watch.DanmakuDir,
                                                   cfg.Convert.MaxConcurrent);
  if (!burn) return Fail(Error::WrapPrefix("初始化弹幕烧录服务失败: ", burn.error()));
  app->burn = std::move(*burn);
  app->burn->SetNotifySink(app->notifier.get());
  app->liveService = std::make_unique<live::LiveService>(live::DefaultRegistry());
  service::DouyinLiveOptions douyin_live_opts = DouyinLiveOptionsFromEnv();
  douyin_live_opts.links = douyin_links;
  app->douyinLive = service::DouyinLiveService::NewDouyinLiveService(cfg.Douyin.Cookie, cfg.Douyin.TikHubKey,
                                                                     std::move(douyin_live_opts));
  app->vod = service::VodService::NewVodService(cfg.Vod);
  service::VodDownloadOptions download_opts;
  download_opts.convert.concurrency = static_cast<int>(cfg.Vod.Concurrency);
  auto downloads = service::VodDownloadService::NewVodDownloadService(cfg.DataDir, std::move(download_opts));
  if (!downloads) return Fail(Error::WrapPrefix("初始化影视下载服务失败: ", downloads.error()));
  app->vodDownloads = std::move(*downloads);

  // Each setter a running service offers.
  service::RuntimeSetters setters;
  setters.DouyinLiveDefaults = [d = app->douyinLive.get()](const std::string& cookie, const std::string& key) {
    d->SetDefaults(cookie, key);
  };
  setters.WatchDefaults = [w = app->watch.get()](std::int64_t interval, std::int64_t max_tasks) {
    w->SetDefaults(interval, max_tasks);
  };
  setters.WatchDanmakuDir = [w = app->watch.get()](const std::string& dir) { w->SetDanmakuDir(dir); };
  setters.ShareCookie = [p = app->parser.get()](const std::string& cookie) { p->SetUserCookie(cookie); };
  setters.RecordMaxConcurrent = [s = app->recordService.get()](std::int64_t n) { s->SetMaxConcurrent(n); };
  setters.RecordMinFreeMB = [s = app->recordService.get()](std::int64_t mb) { s->SetMinFreeMB(mb); };
  setters.ConvertMaxConcurrent = [s = app->convert.get()](std::int64_t n) { s->SetMaxConcurrent(n); };
  setters.LogMaxEntries = [s = app->apiLogs.get()](std::int64_t n) { s->SetMaxEntries(n); };
  setters.Notify = [n = app->notifier.get()](const config::NotifyConfig& c) { n->Apply(c); };
  setters.VodCatalogue = [v = app->vod.get()](const config::VodConfig& c) { v->SetSettings(c); };
  setters.VodConcurrency = [d = app->vodDownloads.get()](std::int64_t n) { d->SetConcurrency(n); };
  app->configService = service::ConfigService::NewConfigService(cfg, std::move(setters));
  app->storage = std::make_unique<service::StorageService>(app->configService.get(), app->apiLogs.get());
  app->storage->StartAuto(Context::Background());

  app->systemHandler = std::make_unique<handler::SystemHandler>(storage.mode, storage.path);
  app->convertHandler = std::make_unique<handler::ConvertHandler>(app->convert.get());
  app->burnHandler = std::make_unique<handler::BurnHandler>(app->burn.get());
  app->recordHandler = std::make_unique<handler::RecordHandler>(app->recordService.get());
  app->liveHandler =
      std::make_unique<handler::LiveHandler>(app->liveService.get(), handler::LiveHandler::NewStreamClient(),
                                             app->douyinLive.get());
  app->liveHandler->SetDanmakuStream(
      {.bridge = app->bridgeDanmaku.get(),
       .store = app->danmakuStore.get(),
       .native = [d = app->douyinLive.get()](const Context& ctx, std::string_view room, std::string_view cookie,
                                             const danmaku::EmitFunc& emit) {
         return d->RunDanmaku(ctx, room, cookie, emit);
       },
       .trusted_origins = TrustedOrigins(cfg.Port)});
  app->videoHandler = std::make_unique<handler::VideoHandler>(app->parser.get());
  app->platformHandler = std::make_unique<handler::PlatformHandler>();
  app->downloadHandler = std::make_unique<handler::DownloadHandler>(
      handler::DownloadHandler::NewClient(cfg.MediaProxyAllowPrivate != 0));
  app->apiLogHandler = std::make_unique<handler::APILogHandler>(app->apiLogs.get());
  app->liveDanmakuHandler = std::make_unique<handler::LiveDanmakuHandler>(app->danmakuStore.get());
  app->vodHandler = std::make_unique<handler::VodHandler>(app->vod.get(), app->vodDownloads.get());
  app->configHandler = std::make_unique<handler::ConfigHandler>(app->configService.get());
  app->notifyHandler = std::make_unique<handler::NotifyHandler>(app->notifier.get());
  app->storageHandler = std::make_unique<handler::StorageHandler>(app->storage.get(), app->configService.get(),
                                                                  app->recordService.get());
  app->watchHandler = std::make_unique<handler::WatchHandler>(app->watch.get());

  middleware::APICallSink api_call_sink;
  if (auto* logs = app->apiLogs.get()) {
    api_call_sink = [logs](const model::APICallLog& entry) { logs->Record(entry); };
  }
  r.Use(middleware::APICallLogger(std::move(api_call_sink)));
  // After the call log, so that refused cross-site attempts are on record. With a token a
  // foreign page cannot authenticate anyway, and the interface may then be opened from any
  // address of this machine (an origin the list cannot know).
  if (cfg.APIToken.empty()) r.Use(middleware::CrossSiteGuard(TrustedOrigins(cfg.Port)));

  auto* sys = app->systemHandler.get();
  r.GET("/", Bind(sys, &handler::SystemHandler::Root));
  r.GET("/health", Bind(sys, &handler::SystemHandler::Health));
  handler::RegisterUI(r);

  auto api = r.Group("/api/v1", {middleware::TokenAuth(cfg.APIToken)});
  auto* conv = app->convertHandler.get();
  api.POST("/convert/flv2mp4", Bind(conv, &handler::ConvertHandler::FLV2MP4));
  api.GET("/convert/list", Bind(conv, &handler::ConvertHandler::List));
  api.GET("/convert/get", Bind(conv, &handler::ConvertHandler::Get));
  auto* burnh = app->burnHandler.get();
  api.POST("/burn/start", Bind(burnh, &handler::BurnHandler::Start));
  api.GET("/burn/list", Bind(burnh, &handler::BurnHandler::List));
  api.GET("/burn/get", Bind(burnh, &handler::BurnHandler::Get));
  auto* rec = app->recordHandler.get();
  api.POST("/record/start", Bind(rec, &handler::RecordHandler::Start));
  api.POST("/record/stop", Bind(rec, &handler::RecordHandler::Stop));
  api.GET("/record/list", Bind(rec, &handler::RecordHandler::List));
  api.GET("/record/files", Bind(rec, &handler::RecordHandler::Files));
  api.GET("/record/download", Bind(rec, &handler::RecordHandler::Download));
  api.GET("/record/stream", Bind(rec, &handler::RecordHandler::Stream));
  auto* live = app->liveHandler.get();
  api.GET("/live/platforms", Bind(live, &handler::LiveHandler::Platforms));
  api.GET("/live/parse", Bind(live, &handler::LiveHandler::Parse));
  api.GET("/live/stream", Bind(live, &handler::LiveHandler::Stream));
  api.GET("/live/danmaku", Bind(live, &handler::LiveHandler::Danmaku));
  api.GET("/live/douyin/status", Bind(live, &handler::LiveHandler::DouyinStatus));

  auto* video = app->videoHandler.get();
  api.GET("/platforms", Bind(app->platformHandler.get(), &handler::PlatformHandler::List));
  api.GET("/parse", Bind(video, &handler::VideoHandler::Parse));
  api.POST("/parse", Bind(video, &handler::VideoHandler::Parse));
  api.GET("/parse/id", Bind(video, &handler::VideoHandler::ParseByID));
  api.POST("/parse/id", Bind(video, &handler::VideoHandler::ParseByID));
  auto* dl = app->downloadHandler.get();
  api.GET("/download", Bind(dl, &handler::DownloadHandler::Download));
  api.GET("/stream", Bind(dl, &handler::DownloadHandler::Stream));
  auto* logh = app->apiLogHandler.get();
  api.GET("/logs", Bind(logh, &handler::APILogHandler::List));
  api.DELETE("/logs", Bind(logh, &handler::APILogHandler::Clear));
  api.GET("/logs/:id", Bind(logh, &handler::APILogHandler::Get));
  api.PUT("/logs/:id", Bind(logh, &handler::APILogHandler::UpdateRemark));
  api.DELETE("/logs/:id", Bind(logh, &handler::APILogHandler::Delete));
  auto* dmh = app->liveDanmakuHandler.get();
  api.GET("/live/danmaku/sessions", Bind(dmh, &handler::LiveDanmakuHandler::DanmakuSessions));
  api.GET("/live/danmaku/history", Bind(dmh, &handler::LiveDanmakuHandler::DanmakuHistory));
  api.GET("/live/danmaku/download", Bind(dmh, &handler::LiveDanmakuHandler::DanmakuDownload));

  auto* cfgh = app->configHandler.get();
  api.GET("/config", Bind(cfgh, &handler::ConfigHandler::Get));
  api.POST("/config/update", Bind(cfgh, &handler::ConfigHandler::Update));
  auto* nh = app->notifyHandler.get();
  api.POST("/notify/test", Bind(nh, &handler::NotifyHandler::Test));
  api.GET("/notify/history", Bind(nh, &handler::NotifyHandler::History));
  auto* sth = app->storageHandler.get();
  api.GET("/storage", Bind(sth, &handler::StorageHandler::Disk));
  api.GET("/storage/cleanup/preview", Bind(sth, &handler::StorageHandler::Preview));
  api.POST("/storage/cleanup", Bind(sth, &handler::StorageHandler::Cleanup));
  auto* wh = app->watchHandler.get();
  api.GET("/watch/list", Bind(wh, &handler::WatchHandler::List));
  api.POST("/watch/add", Bind(wh, &handler::WatchHandler::Add));
  api.POST("/watch/update", Bind(wh, &handler::WatchHandler::Update));
  api.POST("/watch/remove", Bind(wh, &handler::WatchHandler::Remove));
  api.POST("/watch/check", Bind(wh, &handler::WatchHandler::Check));
  api.GET("/watch/danmaku/download", Bind(wh, &handler::WatchHandler::DanmakuDownload));
  api.GET("/watch/danmaku/history", Bind(wh, &handler::WatchHandler::DanmakuHistory));

  auto* vodh = app->vodHandler.get();
  api.GET("/vod/search", Bind(vodh, &handler::VodHandler::Search));
  api.GET("/vod/resolve", Bind(vodh, &handler::VodHandler::Resolve));
  api.POST("/vod/download", Bind(vodh, &handler::VodHandler::StartDownload));
  api.GET("/vod/download/progress", Bind(vodh, &handler::VodHandler::DownloadProgress));
  api.GET("/vod/download/file", Bind(vodh, &handler::VodHandler::DownloadFile));
  api.POST("/vod/download/cancel", Bind(vodh, &handler::VodHandler::CancelDownload));

  auto compat = r.Group("/video", {middleware::TokenAuth(cfg.APIToken)});
  compat.GET("/share/url/parse", Bind(video, &handler::VideoHandler::ParseShareCompat));

  return app;
}

void Quiesce(App& app) {
  if (app.watch) app.watch->Manager().Close();
  // Recordings still running end their files properly (true metadata, on disk, listed as
  // finished) before the process exits.
  if (app.recordService) app.recordService->Manager().StopAll(std::chrono::seconds(5));
  // A conversion or burn-in cut off by the exit would leave a partial MP4 that the next run
  // takes for a finished one: they end as interrupted and remove what they wrote.
  if (app.convert) app.convert->Close();
  if (app.burn) app.burn->Close();
}

}  // namespace skyvane::router
