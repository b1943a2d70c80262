#include "service/record_service.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "core/strings.hpp"
#include "live/live_service.hpp"
#include "net/outside_failure.hpp"

namespace skyvane::service {

namespace {

using recorder::Resolution;

}  // namespace

recorder::ResolveFunc RegistryResolver(LiveMatchFunc match) {
  return [match = std::move(match)](const Context& ctx, const std::string& url, const std::string& quality,
                                    const std::string& cookies) -> Result<Resolution> {
    auto parser = match(url);
    if (!parser) return Fail(Error::Kinded(KindUnsupported, "暂不支持该直播平台: " + parser.error().Text()));
    auto room = parser->GetRoomInfo(ctx, url, cookies);
    if (!room) return Fail(live::RoomInfoFailure(room.error()));
    Resolution r{*room, std::nullopt};
    if (!room->IsLive || room->IsReplay) return r;
    auto stream = parser->GetStreamURL(ctx, url, quality, cookies);
    if (!stream) return Fail(live::StreamURLFailure(stream.error()));
    r.Stream = std::move(*stream);
    return r;
  };
}

Result<std::unique_ptr<RecordService>> RecordService::NewRecordService(const std::string& dir,
                                                                       std::int64_t max_concurrent,
                                                                       LiveMatchFunc match,
                                                                       recorder::ManagerOptions opts) {
  if (!opts.Source) {
    opts.Source = [match](const std::string& url) -> std::string {
      auto p = match(url);
      return p ? p->Platform : std::string();
    };
  }
  return WithResolver(dir, max_concurrent, RegistryResolver(std::move(match)), std::move(opts));
}

Result<std::unique_ptr<RecordService>> RecordService::WithResolver(const std::string& dir,
                                                                   std::int64_t max_concurrent,
                                                                   recorder::ResolveFunc resolve,
                                                                   recorder::ManagerOptions opts) {
  auto notify = std::make_shared<std::atomic<model::NotifySink*>>(nullptr);
  auto given = std::move(opts.OnDiskLow);
  // The directory as the manager will use it, absolute for the message.
  std::string root = Trimmed(dir);
  if (root.empty()) root = "records";
  std::error_code ec;
  if (auto abs = std::filesystem::absolute(root, ec); !ec) root = abs.lexically_normal().string();
  opts.OnDiskLow = [notify, given, root](
                       const recorder::DiskSpace& space, std::int64_t min_free, const Error& err) {
    if (given) given(space, min_free, err);
    model::NotifySink* sink = notify->load();
    if (sink == nullptr) return;
    model::NotifyEvent ev;
    ev.Event = std::string(model::kEventDiskLow);
    ev.Dir = root;
    ev.Error = err.Text();
    ev.FreeBytes = space.Free;
    ev.MinFreeBytes = min_free;
    sink->Notify(std::move(ev));
  };
  auto m = recorder::Manager::NewManager(dir, max_concurrent, std::move(resolve), std::move(opts));
  if (!m) return Fail(m.error());
  return std::unique_ptr<RecordService>(new RecordService(std::move(*m), std::move(notify)));
}

Result<recorder::SessionPtr> RecordService::Start(const Context& ctx, const std::string& url_in,
                                                  const std::string& quality_in, const std::string& cookies,
                                                  std::int64_t segment_minutes, const std::string& watch_task_id) {
  const std::string url = Trimmed(url_in);
  if (url.empty()) return Fail(Error::Kinded(KindInvalidInput, recorder::ErrEmptyURL.Text()));
  std::string quality = quality_in;
  if (quality.empty()) quality = "OD";
  auto started = manager_->Start(ctx, url, quality, cookies, std::chrono::minutes(segment_minutes), watch_task_id);
  if (started) return started->Session;

  const Error& err = started.error();
  if (err.FindKinded()) return Fail(err);
  if (Is(err, recorder::ErrLimitReached) || Is(err, recorder::ErrRoomBusy))
    return Fail(Error::Kinded(KindInvalidInput, err.Text()));
  if (Is(err, recorder::ErrNotLive)) return Fail(Error::Kinded(KindUpstream, err.Text()));
  // A platform that could not be asked is not the caller's mistake.
  if (net::FindOutsideFailure(err)) return Fail(net::UserFacingError(KindUpstream, "", err));
  return Fail(Error::Kinded(KindInvalidInput, err.Text()));
}

std::int64_t MinFreeBytesOf(std::int64_t mb) {
  constexpr std::int64_t kMB = 1024 * 1024;
  if (mb <= 0) return 0;
  if (mb > std::numeric_limits<std::int64_t>::max() / kMB) return std::numeric_limits<std::int64_t>::max();
  return mb * kMB;
}

void RecordService::SetMinFreeMB(std::int64_t mb) { manager_->SetMinFreeBytes(MinFreeBytesOf(mb)); }

Result<RecordDiskStatus> RecordService::DiskStatus() const {
  auto space = manager_->DiskStatus();
  if (!space) return Fail(Error::WrapPrefix("读取录制目录所在磁盘的空间失败: ", space.error()));
  return RecordDiskStatus{space->Free, space->Total, manager_->MinFreeBytes()};
}

json::value ToJSON(const RecordDiskStatus& s) {
  json::object o;
  o["free_bytes"] = s.FreeBytes;
  o["total_bytes"] = s.TotalBytes;
  o["min_free_bytes"] = s.MinFreeBytes;
  return o;
}

Result<recorder::SessionPtr> RecordService::Stop(const std::string& id) {
  auto s = manager_->Stop(Trimmed(id));
  if (!s) return Fail(Error::Kinded(KindInvalidInput, s.error().Text()));
  const std::string& task = (*s)->WatchTaskID();
  if (on_watch_session_stopped_ && !TrimSpace(task).empty()) on_watch_session_stopped_(task, (*s)->ID());
  return s;
}

Result<std::vector<recorder::RecordFile>> RecordService::ListVideos(const std::string& prefix) const {
  auto files = manager_->ListVideos(prefix);
  if (!files) return Fail(Error::Kinded(KindInvalidInput, files.error().Text()));
  return files;
}

Result<BeneathFile> RecordService::ResolveFile(const std::string& rel) const {
  auto p = manager_->ResolveFile(rel);
  if (!p) return Fail(Error::Kinded(KindInvalidInput, "文件不存在或路径非法: " + p.error().Text()));
  return p;
}

std::optional<SessionSnapshot> RecordService::SessionSnapshot(const std::string& id) const {
  auto s = manager_->Get(id);
  if (!s) return std::nullopt;
  recorder::SessionData d = (*s)->Data();
  service::SessionSnapshot snap;
  snap.Status = d.Status;
  snap.StartTime = d.StartTime;
  snap.EndTime = d.EndTime;
  if (d.Status == recorder::kStatusFailed) snap.Error = d.LastError;
  for (const auto& seg : d.Segments) snap.Segments.push_back({seg.Name, seg.Size, seg.StartedAt, seg.EndedAt});
  if (!d.CurrentSegment.empty()) {
    snap.Current = SegmentSnapshot{d.CurrentSegment, d.CurrentBytes, d.CurrentStartedAt.value_or(SysTime{}),
                                   std::nullopt};
  }
  return snap;
}

}  // namespace skyvane::service
