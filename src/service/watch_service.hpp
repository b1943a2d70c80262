// The watch service: builds the watch manager from the watch settings and binds it to the
// live registry (room checks), the recording service, the bridge danmaku source and the
// conversion service. It adds the platform capability checks and gives manager errors their
// envelope kinds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/notify_event.hpp"
#include "watch/manager.hpp"

namespace skyvane::live {
class Registry;
}

namespace skyvane::service {

class RecordService;
class ConvertService;
class BridgeDanmakuService;

// The watch manager's conversion start: a service at its limit is "busy" for the manager,
// which tries again later; every other failure passes as it is.
Result<watch::StartConvertResult> StartWatchConversion(ConvertService& convert, const std::string& rel);

class WatchService {
 public:
  // `registry` absent: the process's default registry. The services must outlive this one.
  static Result<std::unique_ptr<WatchService>> NewWatchService(const config::WatchConfig& cfg, RecordService* records,
                                                               BridgeDanmakuService* danmaku, ConvertService* convert,
                                                               const live::Registry* registry = nullptr,
                                                               model::NotifySink* notify = nullptr);
  // Removes the watch-stop hook from the recording service and ends the manager's tasks.
  ~WatchService();
  WatchService(const WatchService&) = delete;
  WatchService& operator=(const WatchService&) = delete;

  Result<watch::View> Add(const std::string& url, const std::string& quality, bool record, bool danmaku,
                          std::int64_t interval, std::int64_t segment_minutes, const std::string& cookies);
  Result<watch::View> Update(const std::string& id, const watch::UpdateOptions& opts);
  Result<void> Remove(const std::string& id);
  Result<watch::View> CheckNow(const std::string& id);
  std::vector<watch::View> List() const { return manager_->List(); }
  Result<watch::Manager::ResolvedFile> ResolveDanmakuFile(const std::string& id) const;
  Result<watch::Manager::ResolvedFile> ResolveArchiveFile(const std::string& id, const std::string& rel) const;

  std::int64_t DefaultInterval() const { return manager_->DefaultInterval(); }
  std::int64_t MaxTasks() const { return manager_->MaxTasks(); }
  void SetDefaults(std::int64_t interval, std::int64_t max_tasks);
  void SetDanmakuDir(const std::string& dir) { manager_->SetDanmakuDir(dir); }

  watch::Manager& Manager() { return *manager_; }

 private:
  WatchService(RecordService* records, const live::Registry* registry) : records_(records), registry_(registry) {}

  RecordService* records_;
  const live::Registry* registry_;
  std::unique_ptr<watch::Manager> manager_;
};

// The danmaku capability check shared by add and update.
Result<void> CheckDanmakuPlatform(const std::string& source);

}  // namespace skyvane::service
