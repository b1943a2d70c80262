// VOD downloads as background jobs: an m3u8 address becomes an MP4 in a private download
// directory, which the interface polls and then fetches. A few jobs run at once on the
// service's own workers, more wait in line up to a cap, and any of them can be cancelled.
// Finished jobs and their files are swept away after 6 hours (at start-up and after each
// successful download); at start-up the ".part" files of jobs lost with an earlier run go.
// The segments a failed (or interrupted) download fetched stay in a directory named after
// its address and file name, so that starting the same download again continues it; a
// cancelled download removes them, and the sweep removes those untouched for 6 hours.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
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
  // Downloads that run at once; further jobs wait in line, at most max_queued of them, and
  // a start beyond that is refused (ErrVodTooManyJobs).
  int max_running = 3;
  int max_queued = 100;
};

extern const Error ErrVodTooManyJobs;  // "下载任务过多，请稍后再试"
extern const Error ErrVodJobUnknown;   // "下载任务不存在或已过期，请重新下载"

class VodDownloadService {
 public:
  // The download directory is `dataDir`/vod-download, or, with a blank data root, the
  // user's cache directory + "/vantrel/vod-download" ("./vod-download" without one).
  static Result<std::unique_ptr<VodDownloadService>> NewVodDownloadService(std::string_view dataDir,
                                                                           VodDownloadOptions options = {});
  // Cancels the downloads still running and waits for its workers.
  ~VodDownloadService();

  // Queues a download, or answers the job already queued or downloading exactly this
  // address.
  Result<std::string> Start(std::string_view address, std::string_view name);
  std::optional<model::VodDownloadInfo> Get(std::string_view id);
  // Cancels a queued or running job and answers it in its final state ("canceled", or what
  // it reached if it finished first). A running job is waited for, so its ".part" file is
  // gone on return. A finished job cannot be cancelled; an unknown one is ErrVodJobUnknown.
  Result<model::VodDownloadInfo> Cancel(std::string_view id);

  struct FileInfo {
    std::filesystem::path path;
    std::string name;
  };
  Result<FileInfo> File(std::string_view id);

  const std::filesystem::path& Dir() const { return dir_; }

  // Segments fetched at once by downloads that start from now on (1..32; others: the
  // downloader's default). Downloads already running keep theirs.
  void SetConcurrency(std::int64_t n);

 private:
  struct vodDownloadJob {
    std::string id, url, name;
    std::filesystem::path path;
    std::string state;  // "queued", "running", "ok", "error" or "canceled"
    double percent = 0;
    std::string errMsg;
    std::chrono::system_clock::time_point createdAt, finishedAt;
    std::filesystem::path resumeDir;  // the fetched segments, kept until the download succeeds
    CancelFunc cancel;          // while running
    bool cancelRequested = false;
  };

  VodDownloadService(std::filesystem::path dir, VodDownloadOptions options);
  // A worker: takes queued jobs one after another until the service stops.
  void work();
  void run(const std::string& id, const std::string& url, const std::filesystem::path& path,
           const std::filesystem::path& resumeDir, const Context& ctx);
  static model::VodDownloadInfo infoOf(const vodDownloadJob& job);
  void sweep();
  void sweepLocked();
  // Old files of this directory; with `resumeOnly` only the kept segments of old downloads.
  void sweepFilesLocked(bool resumeOnly);
  // Removes the ".part" files of jobs this run does not know (left by a run that ended
  // mid-download); only names this service gives, only in its own directory.
  void removeLeftoverWorkFiles();

  std::filesystem::path dir_;
  VodDownloadOptions options_;
  std::atomic<int> concurrency_;  // ConvertOptions::concurrency of the next download
  std::mutex mu_;
  std::map<std::string, vodDownloadJob, std::less<>> jobs_;
  std::deque<std::string> queue_;   // ids of queued jobs, oldest first
  std::condition_variable queued_;  // a job was queued, or the service stops
  std::condition_variable ended_;   // a job left "running"
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // started as jobs come, at most max_running
};

// A file name offered for download: unsafe characters replaced, at most 90 characters,
// ".mp4" at the end; a name with nothing left becomes "影视_" + the local date and time.
std::string sanitizeVodName(std::string_view name, std::chrono::system_clock::time_point now);

// 16 hex digits from the secure random source ("v" + Unix nanoseconds if it fails).
std::string newVodJobID();

}  // namespace skyvane::service
