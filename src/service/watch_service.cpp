#include "service/watch_service.hpp"

#include "core/strings.hpp"
#include "live/platforms.hpp"
#include "live/live_service.hpp"
#include "live/registry.hpp"
#include "service/bridge_danmaku_service.hpp"
#include "service/convert_service.hpp"
#include "service/record_service.hpp"

namespace skyvane::service {

namespace {

// Errors that already carry a kind pass; the manager's plain ones are the caller's fault,
// except a change that could not be saved, which stays a server error.
Error MapWatchError(const Error& err) {
  if (err.FindKinded() || Is(err, watch::ErrStateNotSaved)) return err;
  return Error::Kinded(KindInvalidInput, err.Text());
}

watch::Deps BuildDeps(const config::WatchConfig& cfg, RecordService* records, BridgeDanmakuService* danmaku,
                      ConvertService* convert, const live::Registry* registry, model::NotifySink* notify) {
  watch::Deps d;
  if (notify) d.Notify = [notify](model::NotifyEvent ev) { notify->Notify(std::move(ev)); };
  d.Resolve = [registry](const Context& ctx, const std::string& url, const std::string&,
                         const std::string& cookies) -> Result<live::RoomInfo> {
    auto parser = registry->Match(url);
    if (!parser) return Fail(Error::Kinded(KindUnsupported, "暂不支持该直播平台: " + parser.error().Text()));
    auto room = (*parser)->GetRoomInfo(ctx, url, cookies);
    if (!room) return Fail(live::RoomInfoFailure(room.error()));
    return room;
  };
  d.StartRecord = [records](const Context& ctx, const std::string& url, const std::string& quality,
                            const std::string& cookies, std::int64_t minutes,
                            const std::string& task) -> Result<std::string> {
    auto s = records->Start(ctx, url, quality, cookies, minutes, task);
    if (!s) return Fail(s.error());
    return (*s)->ID();
  };
  // The manager's own stop: a stop by the watch itself must not look like the user's.
  d.StopRecord = [records](const std::string& id) { return records->Manager().Stop(id).has_value(); };
  d.RecordActive = [records](const std::string& id) {
    auto s = records->Manager().Get(id);
    return s && (*s)->IsActive();
  };
  d.RecordSession = [records](const std::string& id) -> std::optional<watch::SessionSnapshot> {
    auto s = records->SessionSnapshot(id);
    if (!s) return std::nullopt;
    watch::SessionSnapshot out{s->StartTime, s->EndTime, {}, std::nullopt, s->Error};
    for (const auto& seg : s->Segments) out.Segments.push_back({seg.Rel, seg.Size, seg.StartedAt, seg.EndedAt});
    if (s->Current)
      out.Current = watch::SegmentSnapshot{s->Current->Rel, s->Current->Size, s->Current->StartedAt, s->Current->EndedAt};
    return out;
  };
  if (danmaku) {
    d.RunDanmaku = [danmaku](const Context& ctx, const std::string& platform, const std::string& url,
                             const std::string& cookies, const danmaku::EmitFunc& emit) {
      return danmaku->RunDanmaku(ctx, platform, url, cookies, emit);
    };
  }
  if (convert) {
    d.StartConvert = [convert](const std::string& rel) { return StartWatchConversion(*convert, rel); };
    d.ConvertJob = [convert](const std::string& id) -> std::optional<watch::ConvertState> {
      auto s = convert->State(id);
      if (!s) return std::nullopt;
      return watch::ConvertState{s->Status, s->OutputSize, s->Error};
    };
    d.StatMedia = [convert](const std::string& rel) { return convert->StatRel(rel); };
  }
  d.StateDir = cfg.Dir;
  d.DanmakuDir = cfg.DanmakuDir;
  d.DefaultInterval = cfg.Interval;
  d.MaxTasks = cfg.MaxTasks;
  return d;
}

}  // namespace

Result<watch::StartConvertResult> StartWatchConversion(ConvertService& convert, const std::string& rel) {
  auto r = convert.StartRel(rel);
  if (!r) {
    if (Is(r.error(), ErrConvertLimitReached)) return Fail(watch::ErrConvertBusy);
    return Fail(r.error());
  }
  return watch::StartConvertResult{r->id, r->skipped};
}

Result<void> CheckDanmakuPlatform(const std::string& source) {
  if (!live::LookupPlatform(source).Danmaku)
    return Fail(Error::Kinded(KindUnsupported, "弹幕监听当前仅支持抖音 / B站 / 斗鱼 / 虎牙直播间"));
  return {};
}

Result<std::unique_ptr<WatchService>> WatchService::NewWatchService(const config::WatchConfig& cfg,
                                                                     RecordService* records,
                                                                     BridgeDanmakuService* danmaku,
                                                                     ConvertService* convert,
                                                                     const live::Registry* registry,
                                                                     model::NotifySink* notify) {
  if (!registry) registry = &live::DefaultRegistry();
  std::unique_ptr<WatchService> svc(new WatchService(records, registry));
  auto m = watch::Manager::NewManager(BuildDeps(cfg, records, danmaku, convert, registry, notify));
  if (!m) return Fail(m.error());
  svc->manager_ = std::move(*m);
  watch::Manager* manager = svc->manager_.get();
  records->SetWatchStopHook([manager](const std::string& task, const std::string& session) {
    manager->MarkSessionUserStopped(task, session);
  });
  return svc;
}

WatchService::~WatchService() {
  if (records_) records_->SetWatchStopHook(nullptr);
  if (manager_) manager_->Close();
}

Result<watch::View> WatchService::Add(const std::string& url_in, const std::string& quality, bool record,
                                      bool danmaku, std::int64_t interval, std::int64_t segment_minutes,
                                      const std::string& cookies) {
  const std::string url = Trimmed(url_in);
  if (url.empty()) return Fail(Error::Kinded(KindInvalidInput, watch::ErrEmptyURL.Text()));
  auto parser = registry_->Match(url);
  if (!parser) return Fail(Error::Kinded(KindUnsupported, "暂不支持该直播平台: " + parser.error().Text()));
  const std::string source((*parser)->Platform());
  if (danmaku) {
    if (auto ok = CheckDanmakuPlatform(source); !ok) return Fail(ok.error());
  }
  auto v = manager_->Add(url, source, quality, record, danmaku, interval, segment_minutes, cookies);
  if (!v) return Fail(MapWatchError(v.error()));
  return v;
}

Result<watch::View> WatchService::Update(const std::string& id, const watch::UpdateOptions& opts) {
  if (opts.Danmaku && *opts.Danmaku) {
    auto current = manager_->Get(id);
    if (!current) return Fail(MapWatchError(current.error()));
    if (auto ok = CheckDanmakuPlatform(current->Source); !ok) return Fail(ok.error());
  }
  auto v = manager_->Update(id, opts);
  if (!v) return Fail(MapWatchError(v.error()));
  return v;
}

Result<void> WatchService::Remove(const std::string& id) {
  auto r = manager_->Remove(id);
  if (!r) return Fail(MapWatchError(r.error()));
  return {};
}

Result<watch::View> WatchService::CheckNow(const std::string& id) {
  auto v = manager_->CheckNow(id);
  if (!v) return Fail(MapWatchError(v.error()));
  return v;
}

Result<watch::Manager::ResolvedFile> WatchService::ResolveDanmakuFile(const std::string& id) const {
  auto f = manager_->ResolveDanmakuFile(id);
  if (!f) return Fail(MapWatchError(f.error()));
  return f;
}

Result<watch::Manager::ResolvedFile> WatchService::ResolveArchiveFile(const std::string& id, const std::string& rel) const {
  auto f = manager_->ResolveArchiveFile(id, rel);
  if (!f) return Fail(MapWatchError(f.error()));
  return f;
}

void WatchService::SetDefaults(std::int64_t interval, std::int64_t max_tasks) {
  manager_->SetDefaultInterval(interval);
  manager_->SetMaxTasks(max_tasks);
}

}  // namespace skyvane::service
