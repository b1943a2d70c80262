// Danmaku capture of a task: one archive file and one source subscription while the task
// runs with `danmaku` set, the counters and recent events of the view, and the checked
// resolution of the task's files for download.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/beneath.hpp"
#include "core/paths.hpp"
#include "core/strings.hpp"
#include "danmaku/store.hpp"
#include "watch/manager.hpp"

namespace skyvane::watch {

void Manager::ReconcileCapture(const WatchPtr& w, const Context& loop_ctx) {
  bool want, open;
  {
    std::lock_guard lk(w->mu);
    want = w->view.Danmaku;
    open = w->dSink != nullptr;
  }
  if (want && !open) StartCapture(w, loop_ctx);
  if (!want && open) StopCapture(w);
}

void Manager::StartCapture(const WatchPtr& w, const Context& loop_ctx) {
  std::string source, anchor, url, cookies;
  {
    std::lock_guard lk(w->mu);
    source = w->view.Source;
    anchor = w->view.AnchorName;
    url = w->view.RoomURL;
    cookies = w->cookies;
  }
  auto created = [&]() -> Result<danmaku::CreatedArchive> {
    auto store = danmaku::Store::NewStore(DanmakuDir());
    if (!store) return Fail(store.error());
    return store->Create(Trimmed(source).empty() ? "live" : source, anchor);
  }();
  if (!created) {
    std::lock_guard lk(w->mu);
    w->view.LastError = "弹幕文件创建失败: " + created.error().Text();
    w->view.LastErrorReason.clear();
    w->view.UpdatedAt = std::chrono::system_clock::now();
    return;
  }
  std::shared_ptr<danmaku::Writer> sink = std::move(created->writer);
  auto [ctx, cancel] = WithCancel(loop_ctx);
  {
    std::lock_guard lk(w->mu);
    // The loop was stopped meanwhile: its stop has already closed what it could see.
    if (loop_ctx.Done() || w->dSink) {
      cancel();
      sink->Close();
      return;
    }
    const SysTime now = std::chrono::system_clock::now();
    w->dSink = sink;
    w->dCancel = cancel;
    View& v = w->view;
    v.DanmakuActive = true;
    v.DanmakuFile = created->file;
    const bool known = std::any_of(v.DanmakuArchives.begin(), v.DanmakuArchives.end(),
                                   [&](const DanmakuArchive& a) { return a.File == created->file; });
    if (!known) v.DanmakuArchives.push_back({created->file, now});
    v.UpdatedAt = now;
  }
  if (!deps_.RunDanmaku) return;
  Go([this, w, sink, ctx, source, url, cookies] {
    danmaku::EmitFunc emit = [this, w, sink](danmaku::DanmakuEvent ev) { OnEvent(w, sink, std::move(ev)); };
    auto r = deps_.RunDanmaku(ctx, source, url, cookies, emit);
    // The source ended on its own, not because the task stopped it.
    if (!r && !ctx.Done()) Announce(w, model::kEventDanmakuError, r.error().Text());
  });
}

void Manager::StopCapture(const WatchPtr& w) {
  std::shared_ptr<danmaku::Writer> sink;
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lk(w->mu);
    sink = std::move(w->dSink);
    w->dSink.reset();
    cancel = std::move(w->dCancel);
    w->dCancel.reset();
    w->view.DanmakuActive = false;
  }
  if (cancel) (*cancel)();
  if (sink) sink->Close();
}

void Manager::OnEvent(const WatchPtr& w, const std::shared_ptr<danmaku::Writer>& sink, danmaku::DanmakuEvent ev) {
  if (ev.TS == 0)
    ev.TS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  {
    std::lock_guard lk(w->mu);
    // Events of a capture that has been stopped (or replaced) are dropped.
    if (w->dSink != sink) return;
    View& v = w->view;
    if (!ev.Type.empty()) ++v.DanmakuStats[ev.Type];
    if (IsContentType(ev.Type)) {
      v.DanmakuRecent.push_back(ev);
      if (v.DanmakuRecent.size() > kMaxRecent)
        v.DanmakuRecent.erase(v.DanmakuRecent.begin(), v.DanmakuRecent.end() - kMaxRecent);
    }
    if (!ev.Room.Name.empty()) v.AnchorName = ev.Room.Name;
    if (!ev.Room.Title.empty()) v.Title = ev.Room.Title;
    v.UpdatedAt = std::chrono::system_clock::now();
  }
  // A failed write drops the event; the capture goes on.
  (void)sink->Write(ev);
}

Result<Manager::ResolvedFile> Manager::CheckedDanmakuPath(const std::string& rel) const {
  std::error_code ec;
  auto root_abs = std::filesystem::absolute(DanmakuDir(), ec);
  if (ec) return Fail(ErrIllegalDanmakuPath);
  const std::string root = CleanPath(root_abs.string());
  // Opened here and served from the descriptor, so that no link leads out of the root.
  auto f = OpenBeneath(root, rel, O_RDONLY | O_NONBLOCK);
  if (!f) return Fail(f.error().refused ? ErrIllegalDanmakuPath : ErrNoDanmakuFile);
  return ResolvedFile{std::filesystem::path(root + "/" + f->rel), rel, std::move(f->file)};
}

Result<Manager::ResolvedFile> Manager::ResolveDanmakuFile(const std::string& id) const {
  WatchPtr w = Find(id);
  if (!w) return Fail(ErrTaskNotFound);
  std::string rel;
  {
    std::lock_guard lk(w->mu);
    rel = w->view.DanmakuFile;
  }
  if (rel.empty()) return Fail(ErrNoDanmakuFile);
  return CheckedDanmakuPath(rel);
}

Result<Manager::ResolvedFile> Manager::ResolveArchiveFile(const std::string& id, const std::string& rel_in) const {
  WatchPtr w = Find(id);
  if (!w) return Fail(ErrTaskNotFound);
  std::string rel = Trimmed(rel_in);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.empty()) return Fail(ErrNoDanmakuFile);
  bool known;
  {
    std::lock_guard lk(w->mu);
    const View& v = w->view;
    known = rel == v.DanmakuFile || std::any_of(v.DanmakuArchives.begin(), v.DanmakuArchives.end(),
                                                [&](const DanmakuArchive& a) { return a.File == rel; });
  }
  if (!known) return Fail(ErrNoDanmakuFile);
  return CheckedDanmakuPath(rel);
}

}  // namespace skyvane::watch
