// Writing the watch state file at its worst realistic size: 200 tasks with 100 segments each,
// through the manager's real path (copy under the locks, encode, write ".tmp", rename).
// Prints the time per write; the target is under 20 ms.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/file_io.hpp"
#include "core/gofmt.hpp"
#include "watch/manager.hpp"
#include "watch/state_encoder.hpp"

namespace fs = std::filesystem;
using namespace skyvane;

int main() {
  const fs::path dir = fs::temp_directory_path() / ("watch_state_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "state");
  // A saved list of disabled tasks, so that nothing polls while the writes are measured.
  std::vector<watch::StoredTask> tasks;
  const SysTime t0 = std::chrono::system_clock::now();
  for (int i = 0; i < 200; ++i) {
    watch::View v;
    v.ID = fmt::format("{:012x}", i + 1);
    v.RoomURL = fmt::format("https://live.douyin.com/{}", 100000 + i);
    v.Source = "douyin";
    v.Quality = "OD";
    v.Interval = 30;
    v.SegmentMinutes = 60;
    v.Status = "stopped";
    v.CreatedAt = v.UpdatedAt = t0 + std::chrono::seconds(i);
    watch::Product p{.SessionID = fmt::format("{:012x}", 1000 + i), .StartedAt = t0};
    for (int s = 0; s < 100; ++s) {
      std::string flv = fmt::format("douyin/主播{}/[2024-05-01 20-00-00][主播{}][标题]_{:03}.flv", i, i, s);
      p.Segments.push_back({flv, watch::Mp4Path(flv), 512 << 20, t0, t0 + std::chrono::minutes(60), "success", "", "",
                            300 << 20});
    }
    v.Products.push_back(std::move(p));
    tasks.push_back({std::move(v), "sessionid=abc"});
  }
  std::ofstream(dir / "state" / "watches.json") << watch::EncodeStateFile(tasks);

  watch::Deps deps;
  deps.StateDir = (dir / "state").string();
  deps.DanmakuDir = (dir / "danmaku").string();
  deps.MaxTasks = 1000;
  auto m = watch::Manager::NewManager(std::move(deps));
  if (!m || (*m)->List().size() != 200) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  // Each Update of a disabled task writes the whole file once.
  const std::string id = (*m)->List().front().ID;
  constexpr int kRounds = 50;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) (*m)->Update(id, {.Quality = r % 2 ? "HD" : "OD"});
  auto per = (std::chrono::steady_clock::now() - start) / kRounds;
  std::printf("watch state file, 200 tasks x 100 segments (%.1f MiB): %s per write (target < 20ms)\n",
              static_cast<double>(fs::file_size(dir / "state" / "watches.json")) / (1 << 20),
              FormatDuration(per).c_str());
  // Where the time goes: the copy of the views alone, and the encoding alone.
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    std::vector<watch::StoredTask> copy = tasks;
    if (copy.size() != tasks.size()) return 1;
  }
  auto copy_per = (std::chrono::steady_clock::now() - start) / kRounds;
  std::string text;
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) watch::EncodeStateFile(text, tasks);
  auto encode_per = (std::chrono::steady_clock::now() - start) / kRounds;
  const std::string tmp = (dir / "state" / "w.tmp").string(), dst = (dir / "state" / "w.json").string();
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    if (!config::WriteFile(tmp, text, 0600) || !config::RenameFile(tmp, dst)) return 1;
  }
  auto write_per = (std::chrono::steady_clock::now() - start) / kRounds;
  std::printf("  of which: copy of the views %s, encoding %s, write + fsync + rename %s\n",
              FormatDuration(copy_per).c_str(), FormatDuration(encode_per).c_str(), FormatDuration(write_per).c_str());
  m->reset();
  fs::remove_all(dir);
  return 0;
}
