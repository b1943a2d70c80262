// "watches.json": the whole task list, rewritten after every change through a ".tmp" file
// and one rename so that a reader never sees half a file, and read back at start-up. Each
// save keeps the file it replaces as "watches.json.bak". A damaged file (a crash or a full
// disk can cut it) gives up only what cannot be read: its intact tasks are kept, the file
// itself is moved aside before anything overwrites it, and when it holds nothing readable
// the backup stands in.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "config/file_io.hpp"
#include "core/durable_file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "watch/manager.hpp"
#include "watch/state_encoder.hpp"

namespace skyvane::watch {

namespace {

// What one state file gave.
struct Reading {
  std::vector<StoredTask> tasks;
  bool damaged = false;
  std::string problem;  // the first fault found, for the log
};

void Note(Reading& r, std::string problem) {
  if (!r.damaged) r.problem = std::move(problem);
  r.damaged = true;
}

void Take(Reading& r, const json::value& entry) {
  auto t = FromStateJSON(entry);
  if (!t) return Note(r, t.error().Text());
  r.tasks.push_back(std::move(*t));
}

// One past the end of the JSON value that starts at text[pos], found by bracket depth outside
// strings; npos when the text ends first (the value was cut).
std::size_t ValueEnd(std::string_view text, std::size_t pos) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (depth == 0) return i;  // the enclosing array closes: a bare value ends here
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

// The elements of a top-level array that no longer parses as a whole, one by one: a cut
// tail loses only the element it cuts, and an element that does not parse (or never ends)
// is skipped by resuming at the next line that opens a task the way the encoder lays them
// out.
void Salvage(Reading& r, std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t pos = text.find_first_not_of(kSpace);
  if (pos == std::string_view::npos || text[pos] != '[') return;
  ++pos;
  for (;;) {
    pos = text.find_first_not_of(" \t\r\n,", pos);
    if (pos == std::string_view::npos || text[pos] == ']') return;
    const std::size_t end = ValueEnd(text, pos);
    if (end != std::string_view::npos && end > pos) {
      if (auto v = json::Decode(text.substr(pos, end - pos))) {
        Take(r, *v);
        pos = end;
        continue;
      }
    }
    const std::size_t next = text.find("\n  {", pos + 1);
    if (next == std::string_view::npos) return;
    pos = next + 1;
  }
}

Reading ReadStateText(std::string_view text) {
  Reading r;
  if (TrimSpace(text).empty()) {
    Note(r, "文件为空");
    return r;
  }
  auto parsed = json::Decode(text);
  if (parsed && parsed->is_array()) {
    for (const auto& entry : parsed->get_array()) Take(r, entry);
  } else if (parsed) {
    Note(r, "顶层不是 JSON 数组");
  } else {
    Note(r, parsed.error().Text());
    Salvage(r, text);
  }
  return r;
}

// Reads one state file; nullopt when there is none or it cannot be read. A damaged or
// unreadable file is moved aside (its readable tasks are still used), so that no save can
// overwrite it; an empty one holds nothing worth keeping.
std::optional<Reading> ReadStateFile(const std::string& path) {
  auto data = config::ReadFile(path);
  if (!data && Is(data.error(), config::ErrNotExist)) return std::nullopt;
  std::optional<Reading> out;
  if (!data) {
    log::Printf("读取监听任务文件失败: {}", data.error().Text());
  } else {
    out = ReadStateText(*data);
    if (!out->damaged) return out;
    log::Printf("监听任务文件 {} 已损坏（{}），读出 {} 个完整的任务", path, out->problem, out->tasks.size());
    if (TrimSpace(*data).empty()) return out;
  }
  if (auto moved = SetAside(path); moved) {
    log::Printf("已将损坏的监听任务文件移至 {}", *moved);
  } else {
    log::Printf("移走损坏的监听任务文件失败: {}", moved.error().Text());
  }
  return out;
}

// The file about to be replaced becomes the backup. A hard link keeps it under its own
// name until the rename replaces it, so a crash in between leaves both readable; where
// links are not possible it is moved, and a load that finds no main file uses the backup.
void KeepBackup(const std::string& path) {
  const std::string backup = path + ".bak", staging = backup + ".tmp";
  ::unlink(staging.c_str());
  if (::link(path.c_str(), staging.c_str()) == 0) {
    if (::rename(staging.c_str(), backup.c_str()) == 0) return;
    log::Printf("更新监听任务备份失败: {}", std::error_code(errno, std::generic_category()).message());
    ::unlink(staging.c_str());
    return;
  }
  if (errno == ENOENT) return;  // nothing saved yet
  if (::rename(path.c_str(), backup.c_str()) != 0 && errno != ENOENT)
    log::Printf("更新监听任务备份失败: {}", std::error_code(errno, std::generic_category()).message());
}

Error NotSaved(const Error& cause) {
  return Error::Wrap(fmt::format("{}: {}", ErrStateNotSaved.Text(), cause.Text()), ErrStateNotSaved);
}

}  // namespace

Result<void> Manager::Persist() {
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
    return Fail(NotSaved(Error::New(e.what())));
  }
  const std::string tmp = statePath_ + ".tmp";
  if (auto r = config::WriteFile(tmp, stateText_, 0600); !r) {
    log::Printf("写入监听任务文件失败: {}", r.error().Text());
    ::unlink(tmp.c_str());  // a part of a file is no use to anyone, and it takes the space
    return Fail(NotSaved(r.error()));
  }
  KeepBackup(statePath_);
  if (auto r = config::RenameFile(tmp, statePath_); !r) {
    log::Printf("更新监听任务文件失败: {}", r.error().Text());
    return Fail(NotSaved(r.error()));
  }
  return {};
}

void Manager::LoadAndRestore() {
  std::vector<StoredTask> tasks;
  auto main = ReadStateFile(statePath_);
  if (main) tasks = std::move(main->tasks);
  // Nothing readable in the main file: the copy the previous save kept stands in.
  if (!main || (main->damaged && tasks.empty())) {
    const std::string backup = statePath_ + ".bak";
    if (auto bak = ReadStateFile(backup); bak && !bak->tasks.empty()) {
      log::Printf("已从备份 {} 恢复 {} 个监听任务", backup, bak->tasks.size());
      tasks = std::move(bak->tasks);
    }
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
