// VOD downloads as background jobs: an m3u8 address becomes an MP4 in a private download
// directory, which the interface polls and then fetches. Finished jobs and their files are
// swept away after 6 hours (at start-up and after each successful download).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hlsdl/convert.hpp"
#include "model/vod.hpp"

namespace skyvane::service {

struct VodDownloadOptions {
  hlsdl::ConvertOptions convert;
  // The clock of job times and sweeps; tests move it.
  std::function<std::chrono::system_clock::time_point()> now;
};

class VodDownloadService {
 public:
  // The download directory is `dataDir`/vod-download, or, with a blank data root, the
  // user's cache directory + "/vantrel/vod-download" ("./vod-download" without one).
  static Result<std::unique_ptr<VodDownloadService>> NewVodDownloadService(std::string_view dataDir,
                                                                           VodDownloadOptions options = {});
  // Cancels the downloads still running and waits for their tasks.
  ~VodDownloadService();

  // Starts a download, or answers the job already downloading exactly this address.
  Result<std::string> Start(std::string_view address, std::string_view name);
  std::optional<model::VodDownloadInfo> Get(std::string_view id);

  struct FileInfo {
    std::filesystem::path path;
    std::string name;
  };
  Result<FileInfo> File(std::string_view id);

  const std::filesystem::path& Dir() const { return dir_; }

 private:
  struct vodDownloadJob {
    std::string id, url, name;
    std::filesystem::path path;
    std::string state;  // "running", "ok" or "error"
    double percent = 0;
    std::string errMsg;
    std::chrono::system_clock::time_point createdAt, finishedAt;
  };
  struct Task {
    std::thread thread;
    CancelFunc cancel;
    bool done = false;
  };

  VodDownloadService(std::filesystem::path dir, VodDownloadOptions options);
  void run(const std::string& id, const std::string& url, const std::filesystem::path& path, const Context& ctx);
  void sweep();
  void sweepLocked();
  // Joins the tasks that have finished (never while holding mu_).
  void reapTasks();

  std::filesystem::path dir_;
  VodDownloadOptions options_;
  std::mutex mu_;
  std::map<std::string, vodDownloadJob, std::less<>> jobs_;

  std::mutex tasksMu_;
  std::map<std::string, Task> tasks_;  // by job id
};

// A file name offered for download: unsafe characters replaced, at most 90 characters,
// ".mp4" at the end; a name with nothing left becomes "影视_" + the local date and time.
std::string sanitizeVodName(std::string_view name, std::chrono::system_clock::time_point now);

// 16 hex digits from the secure random source ("v" + Unix nanoseconds if it fails).
std::string newVodJobID();

}  // namespace skyvane::service
