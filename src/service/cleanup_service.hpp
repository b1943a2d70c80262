// Storage retention: deletes recordings, danmaku captures and API call log rows older than
// a number of days, on demand (with a preview) and once a day in the background when
// storage.retention_days is above 0. Files are judged by modification time, log rows by
// their start time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace skyvane::service {

class ConfigService;
class APILogService;

struct CleanupResult {
  std::int64_t Days = 0;
  std::vector<std::string> Dirs;  // directories examined, absolute
  std::int64_t Files = 0;         // files older than the cut-off (deleted, or that would be)
  std::int64_t Bytes = 0;
  std::int64_t Logs = 0;    // log rows older than the cut-off (deleted, or that would be)
  std::int64_t Errors = 0;  // files that could not be deleted; 0 in a preview
};
json::value ToJson(const CleanupResult& r);

inline constexpr std::int64_t kMaxCleanupDays = 3650;

struct StorageOptions {
  std::chrono::nanoseconds FirstRunDelay = std::chrono::minutes(2);
  std::chrono::nanoseconds RunInterval = std::chrono::hours(24);
  // Called while a run holds the run guard, before it reads anything (tests hold a run open).
  std::function<void()> OnRunStart;
};

class StorageService {
 public:
  // `logs` may be null (no log rows are counted then).
  StorageService(ConfigService* cfg, APILogService* logs, StorageOptions opts = {});
  // Stops the daily task and waits for it.
  ~StorageService();
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  // Both refuse days outside 1..3650 and a run while another is in progress (invalid_input).
  Result<CleanupResult> Preview(std::int64_t days);
  Result<CleanupResult> Cleanup(std::int64_t days);

  // Starts the daily background run (once per service); it ends with `ctx` or the service.
  void StartAuto(const Context& ctx);
  void Stop();

 private:
  Result<CleanupResult> run(std::int64_t days, bool preview);
  void autoLoop(Context ctx);
  void autoRun();

  ConfigService* cfg_;
  APILogService* logs_;
  StorageOptions opts_;
  std::mutex guard_;  // the run guard: tried, never waited for

  std::mutex autoMu_;
  CancelFunc stopAuto_;
  std::thread auto_;
};

// The local time `days` calendar days before `now`, same clock time.
std::chrono::system_clock::time_point DaysBefore(std::chrono::system_clock::time_point now, std::int64_t days);

}  // namespace skyvane::service
