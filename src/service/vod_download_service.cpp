#include "service/vod_download_service.hpp"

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

constexpr std::string_view kStateRunning = "running";
constexpr std::string_view kStateOK = "ok";
constexpr std::string_view kStateError = "error";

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

std::string sanitizeVodName(std::string_view name, SysClock::time_point now) {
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
  std::string result(s);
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
  s->sweep();
  return s;
}

VodDownloadService::VodDownloadService(std::filesystem::path dir, VodDownloadOptions options)
    : dir_(std::move(dir)), options_(std::move(options)) {}

VodDownloadService::~VodDownloadService() {
  std::map<std::string, Task> tasks;
  {
    std::lock_guard lk(tasksMu_);
    for (auto& [id, t] : tasks_) t.cancel();
    tasks.swap(tasks_);
  }
  for (auto& [id, t] : tasks) t.thread.join();
}

Result<std::string> VodDownloadService::Start(std::string_view address_in, std::string_view name_in) {
  std::string address = Trimmed(address_in);
  if (!IsHTTPAddress(address)) return Fail(Error::Kinded(KindInvalidInput, "url 必须是合法的 http/https 链接"));
  std::string name = sanitizeVodName(name_in, options_.now());
  reapTasks();

  std::string id;
  std::filesystem::path path;
  {
    std::lock_guard lk(mu_);
    // Searching and inserting under one hold: two starts of one address make one job.
    for (const auto& [jid, job] : jobs_) {
      if (job.url == address && job.state == kStateRunning) return jid;
    }
    id = newVodJobID();
    path = dir_ / (id + ".mp4");
    vodDownloadJob job;
    job.id = id;
    job.url = address;
    job.name = name;
    job.path = path;
    job.state = kStateRunning;
    job.createdAt = options_.now();
    jobs_[id] = std::move(job);
  }
  // The download outlives the request that started it: its context is its own.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::lock_guard lk(tasksMu_);
  Task& task = tasks_[id];
  task.cancel = cancel;
  task.thread = std::thread([this, id, address, path, ctx = ctx] { run(id, address, path, ctx); });
  return id;
}

void VodDownloadService::run(const std::string& id, const std::string& url, const std::filesystem::path& path,
                             const Context& ctx) {
  auto progress = [this, &id](double percent) {
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(id); it != jobs_.end()) it->second.percent = percent;
  };
  auto result = hlsdl::Convert(ctx, url, path, progress, options_.convert);
  {
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      vodDownloadJob& job = it->second;
      job.finishedAt = options_.now();
      if (!result) {
        job.state = kStateError;
        job.errMsg = result.error().Text();
        std::error_code ec;
        std::filesystem::remove(path, ec);
      } else {
        job.state = kStateOK;
        job.percent = 100;
        sweepLocked();
      }
    }
  }
  std::lock_guard lk(tasksMu_);
  if (auto it = tasks_.find(id); it != tasks_.end()) {
    it->second.cancel();
    it->second.done = true;
  }
}

void VodDownloadService::reapTasks() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (!it->second.done) {
        ++it;
        continue;
      }
      finished.push_back(std::move(it->second.thread));
      it = tasks_.erase(it);
    }
  }
  for (auto& t : finished) t.join();
}

std::optional<model::VodDownloadInfo> VodDownloadService::Get(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  const vodDownloadJob& job = it->second;
  return model::VodDownloadInfo{job.id, job.state, job.percent, job.name, job.errMsg};
}

Result<VodDownloadService::FileInfo> VodDownloadService::File(std::string_view id) {
  std::string state;
  FileInfo info;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return Fail(Error::Kinded(KindInvalidInput, "下载任务不存在或已过期，请重新下载"));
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
    if (job.state != kStateRunning && job.finishedAt < cutoff) {
      std::filesystem::remove(job.path, ec);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  // Files left by earlier runs (whose jobs were lost when the process ended) go by age.
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    std::error_code stat_ec;
    auto mtime = entry.last_write_time(stat_ec);
    if (stat_ec) continue;
    auto when = std::chrono::file_clock::to_sys(mtime);
    if (when < cutoff) std::filesystem::remove(entry.path(), stat_ec);
  }
}

}  // namespace skyvane::service
