#include "service/vod_download_service.hpp"

#include <algorithm>
#include <ctime>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/strings.hpp"
#include "net/http_types.hpp"

namespace skyvane::service {

namespace {

using SysClock = std::chrono::system_clock;

constexpr auto kKeepFinished = std::chrono::hours(6);
constexpr std::size_t kMaxNameRunes = 90;

constexpr std::string_view kStateQueued = "queued";
constexpr std::string_view kStateRunning = "running";
constexpr std::string_view kStateOK = "ok";
constexpr std::string_view kStateError = "error";
constexpr std::string_view kStateCanceled = "canceled";

constexpr std::string_view kWorkSuffix = ".mp4.part";
constexpr std::string_view kResumeSuffix = ".resume";
constexpr auto kCancelWait = std::chrono::seconds(30);

bool Active(const std::string& state) { return state == kStateQueued || state == kStateRunning; }

// A job id as newVodJobID makes them: 16 lower-case hex digits, or "v" and decimal digits.
bool IsJobID(std::string_view id) {
  auto all = [](std::string_view s, auto pred) { return !s.empty() && std::ranges::all_of(s, pred); };
  if (id.size() == 16 && all(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) return true;
  return id.starts_with('v') && all(id.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the segments of a download of `address` saved as `name` are kept until it succeeds:
// the same address and name find them again, in this run or a later one.
std::string ResumeDirName(std::string_view address, std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a: stable across runs and builds
  auto mix = [&](std::string_view s) {
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0) * 1099511628211ull;
  };
  mix(address);
  mix(name);
  return fmt::format("{:016x}{}", h, kResumeSuffix);
}

std::filesystem::path DownloadDir(std::string_view dataDir) {
  std::filesystem::path root;
  if (!TrimSpace(dataDir).empty()) {
    root = std::string(dataDir);
  } else if (auto cache = UserCacheDir()) {
    root = std::filesystem::path(*cache) / "vantrel";
  } else {
    root = ".";
  }
  return root / "vod-download";
}

bool IsHTTPAddress(std::string_view address) {
  std::string escaped = net::EscapeLoose(address);
  auto u = boost::urls::parse_uri(escaped);
  if (!u) return false;
  std::string scheme = ToLowerASCII(u->scheme());
  return (scheme == "http" || scheme == "https") && !u->encoded_host().empty();
}

}  // namespace

const Error ErrVodTooManyJobs = Error::Kinded(KindInvalidInput, "下载任务过多，请稍后再试");
const Error ErrVodJobUnknown = Error::Kinded(KindInvalidInput, "下载任务不存在或已过期，请重新下载");

namespace {

// The name as given, made safe for a file name; empty when nothing of it is left.
std::string CleanVodName(std::string_view name) {
  std::string_view in = TrimSpace(name);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    Rune r = DecodeRune(in, i);
    switch (r.cp) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        out.push_back('_');
        break;
      default:
        if (r.cp < 0x20) out.push_back('_');
        else out.append(in.substr(i, r.size));
    }
    i += r.size;
  }
  // White space and dots both go from the ends, in any mix (". . " leaves nothing).
  std::string_view s = out;
  for (std::size_t before = s.size() + 1; s.size() != before;) {
    before = s.size();
    s = TrimSpace(s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

std::string sanitizeVodName(std::string_view name, SysClock::time_point now) {
  std::string result = CleanVodName(name);
  if (result.empty()) {
    std::time_t t = SysClock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    result = fmt::format("影视_{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  if (RuneCount(result) > kMaxNameRunes) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < kMaxNameRunes; ++n) pos += DecodeRune(result, pos).size;
    result.resize(pos);
  }
  if (!ToLowerASCII(result).ends_with(".mp4")) result += ".mp4";
  return result;
}

std::string newVodJobID() {
  if (auto id = RandomHex(8)) return *id;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SysClock::now().time_since_epoch()).count();
  return "v" + std::to_string(ns);
}

Result<std::unique_ptr<VodDownloadService>> VodDownloadService::NewVodDownloadService(std::string_view dataDir,
                                                                                      VodDownloadOptions options) {
  std::filesystem::path dir = DownloadDir(dataDir);
  if (auto r = MkdirAll(dir.string()); !r) return Fail(Error::WrapPrefix("创建影视下载目录失败: ", r.error()));
  if (!options.now) options.now = [] { return SysClock::now(); };
  std::unique_ptr<VodDownloadService> s(new VodDownloadService(std::move(dir), std::move(options)));
  s->removeLeftoverWorkFiles();
  s->sweep();
  return s;
}

VodDownloadService::VodDownloadService(std::filesystem::path dir, VodDownloadOptions options)
    : dir_(std::move(dir)), options_(std::move(options)), concurrency_(options_.convert.concurrency) {
  options_.max_running = std::max(options_.max_running, 1);
  options_.max_queued = std::max(options_.max_queued, 0);
}

void VodDownloadService::SetConcurrency(std::int64_t n) {
  // Out of range is the downloader's default, as Convert itself would take it.
  concurrency_ = n >= 1 && n <= hlsdl::kMaxConcurrency ? static_cast<int>(n) : hlsdl::kDefaultConcurrency;
}

VodDownloadService::~VodDownloadService() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (auto& [id, job] : jobs_) {
      if (job.state == kStateRunning) job.cancel();
    }
  }
  queued_.notify_all();
  workers_.clear();  // joins them; each returns once its download has ended
}

Result<std::string> VodDownloadService::Start(std::string_view address_in, std::string_view name_in) {
  std::string address = Trimmed(address_in);
  if (!IsHTTPAddress(address)) return Fail(Error::Kinded(KindInvalidInput, "url 必须是合法的 http/https 链接"));
  std::string name = sanitizeVodName(name_in, options_.now());

  std::lock_guard lk(mu_);
  // Searching and inserting under one hold: two starts of one address make one job.
  std::size_t active = 0;
  for (const auto& [jid, job] : jobs_) {
    if (!Active(job.state)) continue;
    if (job.url == address) return jid;
    ++active;
  }
  // A job in line costs little, but a flood of them must still end somewhere. Running jobs
  // count too, so the cap does not depend on how soon a worker has taken its job.
  if (active >= static_cast<std::size_t>(options_.max_running) + static_cast<std::size_t>(options_.max_queued)) {
    return Fail(ErrVodTooManyJobs);
  }
  std::string id = newVodJobID();
  vodDownloadJob job;
  job.id = id;
  job.url = address;
  job.name = name;
  job.path = dir_ / (id + ".mp4");
  // Without a name of its own a job is named by the clock; its segments go by the address
  // alone, so that starting it again continues it instead of fetching everything anew.
  job.resumeDir = dir_ / ResumeDirName(address, CleanVodName(name_in).empty() ? std::string() : name);
  job.state = kStateQueued;
  job.createdAt = options_.now();
  jobs_[id] = std::move(job);
  queue_.push_back(id);
  // Workers are started as jobs need them and then stay for the life of the service.
  if (workers_.size() < static_cast<std::size_t>(options_.max_running)) {
    workers_.emplace_back([this] { work(); });
  }
  queued_.notify_one();
  return id;
}

void VodDownloadService::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    queued_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string id = std::move(queue_.front());
    queue_.pop_front();
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.state != kStateQueued) continue;
    // The download outlives the request that started it: its context is its own.
    auto [ctx, cancel] = WithCancel(Context::Background());
    vodDownloadJob& job = it->second;
    job.state = kStateRunning;
    job.cancel = cancel;
    std::string url = job.url;
    std::filesystem::path path = job.path;
    std::filesystem::path resumeDir = job.resumeDir;
    lk.unlock();
    run(id, url, path, resumeDir, ctx);
    lk.lock();
  }
}

void VodDownloadService::run(const std::string& id, const std::string& url, const std::filesystem::path& path,
                             const std::filesystem::path& resumeDir, const Context& ctx) {
  auto progress = [this, &id](double percent) {
    // 100 comes with the state "ok", not while the job still reads "running".
    if (percent >= 100) return;
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(id); it != jobs_.end()) it->second.percent = percent;
  };
  hlsdl::ConvertOptions options = options_.convert;
  options.concurrency = concurrency_.load();
  options.resume_dir = resumeDir;
  auto result = hlsdl::Convert(ctx, url, path, progress, options);
  {
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      vodDownloadJob& job = it->second;
      job.finishedAt = options_.now();
      job.cancel = {};
      if (!result) {
        // Convert has removed its ".part" file already; no finished file can exist.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (job.cancelRequested) {
          // Cancelled by the user: nothing is to be continued. (A service that stops keeps
          // the segments, so the download continues after a restart.)
          std::filesystem::remove_all(resumeDir, ec);
          job.state = kStateCanceled;
          job.errMsg = "下载已取消";
        } else {
          job.state = kStateError;
          job.errMsg = result.error().Text();
        }
        // Downloads that fail one after another must not pile up segments until a success.
        sweepFilesLocked(true);
      } else {
        job.state = kStateOK;
        job.percent = 100;
        sweepLocked();
      }
    }
  }
  ended_.notify_all();
}

model::VodDownloadInfo VodDownloadService::infoOf(const vodDownloadJob& job) {
  return model::VodDownloadInfo{job.id, job.state, job.percent, job.name, job.errMsg};
}

Result<model::VodDownloadInfo> VodDownloadService::Cancel(std::string_view id) {
  std::unique_lock lk(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return Fail(ErrVodJobUnknown);
  vodDownloadJob& job = it->second;
  if (job.state == kStateQueued) {
    std::erase(queue_, job.id);
    job.state = kStateCanceled;
    job.errMsg = "下载已取消";
    job.finishedAt = options_.now();
    return infoOf(job);
  }
  if (job.state == kStateRunning) {
    job.cancelRequested = true;
    job.cancel();
    // The fetch ends at once on its context; the wait covers the clean-up after it (and is
    // bounded all the same: a request thread must not hang on a job).
    const std::string key = job.id;
    ended_.wait_for(lk, kCancelWait, [&] {
      auto j = jobs_.find(key);
      return j == jobs_.end() || j->second.state != kStateRunning;
    });
    it = jobs_.find(key);
    if (it == jobs_.end()) return Fail(ErrVodJobUnknown);
    return infoOf(it->second);
  }
  if (job.state == kStateCanceled) return infoOf(job);
  return Fail(Error::Kinded(KindInvalidInput, "下载任务已结束，无法取消"));
}

std::optional<model::VodDownloadInfo> VodDownloadService::Get(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return infoOf(it->second);
}

Result<VodDownloadService::FileInfo> VodDownloadService::File(std::string_view id) {
  std::string state;
  FileInfo info;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return Fail(ErrVodJobUnknown);
    state = it->second.state;
    info = {it->second.path, it->second.name};
  }
  if (state != kStateOK) return Fail(Error::Kinded(KindInvalidInput, "文件尚未下载完成"));
  std::error_code ec;
  if (!std::filesystem::exists(info.path, ec)) return Fail(Error::Kinded(KindUpstream, "成品文件已被清理，请重新下载"));
  return info;
}

void VodDownloadService::sweep() {
  std::lock_guard lk(mu_);
  sweepLocked();
}

void VodDownloadService::sweepLocked() {
  const auto cutoff = options_.now() - kKeepFinished;
  std::error_code ec;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    const vodDownloadJob& job = it->second;
    if (!Active(job.state) && job.finishedAt < cutoff) {
      std::filesystem::remove(job.path, ec);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  // Files left by earlier runs (whose jobs were lost when the process ended) go by age.
  sweepFilesLocked(false);
}

void VodDownloadService::sweepFilesLocked(bool resumeOnly) {
  const auto cutoff = options_.now() - kKeepFinished;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    std::error_code stat_ec;
    auto mtime = entry.last_write_time(stat_ec);
    if (stat_ec) continue;
    auto when = std::chrono::file_clock::to_sys(mtime);
    if (when >= cutoff) continue;
    // Segments of a download nobody continued; only directories of the name given here.
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kResumeSuffix) && entry.is_directory(stat_ec) && !entry.is_symlink(stat_ec)) {
      bool inUse = false;
      for (const auto& [jid, job] : jobs_) inUse = inUse || (Active(job.state) && job.resumeDir == entry.path());
      if (!inUse) std::filesystem::remove_all(entry.path(), stat_ec);
      continue;
    }
    if (!resumeOnly) std::filesystem::remove(entry.path(), stat_ec);
  }
}

void VodDownloadService::removeLeftoverWorkFiles() {
  std::lock_guard lk(mu_);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kWorkSuffix)) continue;
    const std::string_view id = std::string_view(name).substr(0, name.size() - kWorkSuffix.size());
    if (!IsJobID(id) || jobs_.contains(id)) continue;
    // A file of this name and nothing else: not a directory, not a link to elsewhere.
    std::error_code stat_ec;
    if (!entry.is_regular_file(stat_ec) || entry.is_symlink(stat_ec)) continue;
    std::filesystem::remove(entry.path(), stat_ec);
  }
}

}  // namespace skyvane::service
