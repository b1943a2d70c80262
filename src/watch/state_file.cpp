// "watches.json": the whole task list, rewritten after every change through a ".tmp" file
// and one rename so that a reader never sees half a file, and read back at start-up.
#include <algorithm>

#include "config/file_io.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "watch/manager.hpp"
#include "watch/state_encoder.hpp"

namespace skyvane::watch {

void Manager::Persist() {
  std::lock_guard pl(persistMu_);
  std::vector<StoredTask> tasks;
  {
    std::lock_guard lk(mu_);
    tasks.reserve(items_.size());
    for (const auto& [_, w] : items_) {
      std::lock_guard wl(w->mu);
      tasks.push_back({w->view, w->cookies});
    }
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const StoredTask& a, const StoredTask& b) { return a.view.CreatedAt < b.view.CreatedAt; });
  // Encoded outside the manager and task locks, straight from the copies.
  try {
    EncodeStateFile(stateText_, tasks);
  } catch (const std::exception& e) {
    log::Printf("持久化监听任务失败: {}", e.what());
    return;
  }
  const std::string tmp = statePath_ + ".tmp";
  if (auto r = config::WriteFile(tmp, stateText_, 0600); !r) {
    log::Printf("写入监听任务文件失败: {}", r.error().Text());
    return;
  }
  if (auto r = config::RenameFile(tmp, statePath_); !r) log::Printf("更新监听任务文件失败: {}", r.error().Text());
}

void Manager::LoadAndRestore() {
  auto data = config::ReadFile(statePath_);
  if (!data) {
    if (!Is(data.error(), config::ErrNotExist)) log::Printf("读取监听任务文件失败: {}", data.error().Text());
    return;
  }
  if (TrimSpace(*data).empty()) return;
  auto parsed = json::Decode(*data);
  std::vector<StoredTask> tasks;
  std::optional<Error> bad;
  if (!parsed) {
    bad = parsed.error();
  } else if (!parsed->is_array()) {
    bad = Error::New("顶层不是 JSON 数组");
  } else {
    for (const auto& entry : parsed->get_array()) {
      auto t = FromStateJSON(entry);
      if (!t) {
        bad = t.error();
        break;
      }
      tasks.push_back(std::move(*t));
    }
  }
  if (bad) {
    log::Printf("监听任务文件解析失败，已忽略: {}", bad->Text());
    return;
  }

  const std::int64_t def_interval = DefaultInterval();
  std::vector<WatchPtr> enabled;
  for (auto& t : tasks) {
    View& v = t.view;
    if (TrimSpace(v.RoomURL).empty()) continue;
    if (v.ID.empty()) {
      auto id = NewShortID();
      if (!id) continue;
      v.ID = *id;
    }
    v.Recording = false;
    v.RecordSessionID.clear();
    v.RecordSuppressed = false;
    v.DanmakuActive = false;
    v.DanmakuFile.clear();
    v.Interval = NormalizeInterval(v.Interval, def_interval);
    v.SegmentMinutes = NormalizeSegmentMinutes(v.SegmentMinutes);
    v.Status = v.Enabled ? StatusWatching : StatusStopped;
    // Jobs do not survive a restart: finished outputs count as done, the rest is retried.
    for (auto& p : v.Products) {
      for (auto& s : p.Segments) {
        if (s.ConvertStatus != ConvertRunning && s.ConvertStatus != ConvertWaiting) continue;
        if (s.Mp4.empty()) s.Mp4 = Mp4Path(s.Flv);
        s.ConvertJobID.clear();
        s.ConvertError.clear();
        std::optional<std::int64_t> size = deps_.StatMedia ? deps_.StatMedia(s.Mp4) : std::nullopt;
        if (size) {
          s.ConvertStatus = ConvertSuccess;
          s.OutputSize = *size;
        } else {
          s.ConvertStatus = ConvertWaiting;
        }
      }
    }
    auto w = std::make_shared<Watch>();
    w->roomKey = ToLowerASCII(TrimSpace(v.RoomURL));
    w->cookies = std::move(t.cookies);
    w->view = std::move(v);
    const bool on = w->view.Enabled;
    {
      std::lock_guard lk(mu_);
      items_[w->view.ID] = w;
    }
    if (on) enabled.push_back(w);
  }
  for (const auto& w : enabled) StartLoop(w);
}

}  // namespace skyvane::watch
