#include "service/cleanup_service.hpp"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "service/api_log_service.hpp"
#include "service/cleanup_walk.hpp"
#include "service/config_service.hpp"
#include "service/human_bytes.hpp"
#include "service/invalid_input.hpp"

namespace skyvane::service {

namespace {

Result<void> CheckDays(std::int64_t days) {
  if (days <= 0) return Fail(InvalidInput("保留天数至少为 1 天"));
  if (days > kMaxCleanupDays) return Fail(InvalidInput("保留天数不能超过 3650 天"));
  return {};
}

// The directory as an absolute, clean path; as configured when that fails.
std::string AbsoluteDir(const std::string& dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

json::value ToJson(const CleanupResult& r) {
  json::array dirs;
  for (const auto& d : r.Dirs) dirs.emplace_back(d);
  return json::object{{"days", r.Days}, {"dirs", std::move(dirs)}, {"files", r.Files},
                      {"bytes", r.Bytes}, {"logs", r.Logs},          {"errors", r.Errors}};
}

std::chrono::system_clock::time_point DaysBefore(std::chrono::system_clock::time_point now, std::int64_t days) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto frac = now - secs;
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  tm.tm_mday -= static_cast<int>(days);
  tm.tm_isdst = -1;  // the earlier day may be on the other side of a DST change
  std::time_t back = std::mktime(&tm);
  if (back == static_cast<std::time_t>(-1)) return now - std::chrono::hours(24) * days;
  return std::chrono::system_clock::from_time_t(back) + frac;
}

StorageService::StorageService(ConfigService* cfg, APILogService* logs, StorageOptions opts)
    : cfg_(cfg), logs_(logs), opts_(std::move(opts)) {}

StorageService::~StorageService() { Stop(); }

Result<CleanupResult> StorageService::Preview(std::int64_t days) {
  if (auto c = CheckDays(days); !c) return Fail(c.error());
  return run(days, true);
}

Result<CleanupResult> StorageService::Cleanup(std::int64_t days) {
  if (auto c = CheckDays(days); !c) return Fail(c.error());
  return run(days, false);
}

Result<CleanupResult> StorageService::run(std::int64_t days, bool preview) {
  std::unique_lock guard(guard_, std::try_to_lock);
  if (!guard.owns_lock()) return Fail(InvalidInput("清理任务正在执行中，请稍候"));
  if (opts_.OnRunStart) opts_.OnRunStart();

  config::RuntimeConfig rc = cfg_->Get().Config;
  const auto cutoff = DaysBefore(std::chrono::system_clock::now(), days);

  CleanupResult r;
  r.Days = days;
  for (const std::string& dir : {rc.Record.Dir, rc.Watch.DanmakuDir}) {
    if (!dir.empty()) r.Dirs.push_back(AbsoluteDir(dir));
  }
  WalkTotals totals;
  for (const auto& dir : r.Dirs) WalkExpired(dir, cutoff, preview, totals);
  r.Files = totals.Files;
  r.Bytes = totals.Bytes;
  r.Errors = totals.Errors;
  if (logs_ != nullptr) r.Logs = preview ? logs_->CountBefore(cutoff) : logs_->DeleteBefore(cutoff);
  return r;
}

void StorageService::StartAuto(const Context& ctx) {
  std::lock_guard lk(autoMu_);
  if (auto_.joinable()) return;
  auto [child, cancel] = WithCancel(ctx);
  stopAuto_ = cancel;
  auto_ = std::thread([this, c = child] { autoLoop(c); });
}

void StorageService::Stop() {
  std::lock_guard lk(autoMu_);
  stopAuto_();
  if (auto_.joinable()) auto_.join();
}

void StorageService::autoLoop(Context ctx) {
  if (!ctx.Sleep(opts_.FirstRunDelay)) return;
  for (;;) {
    autoRun();
    if (!ctx.Sleep(opts_.RunInterval)) return;
  }
}

void StorageService::autoRun() {
  std::int64_t days = cfg_->Get().Config.Storage.RetentionDays;
  if (days <= 0) return;
  // No upper bound here: the retention was range-checked when it was saved.
  auto r = run(days, false);
  if (!r) {
    log::Printf("自动垃圾清理失败: {}", r.error().Text());
    return;
  }
  log::Printf("自动垃圾清理完成: 删除文件 {} 个（{}），日志 {} 条，失败 {} 个", r->Files, HumanBytes(r->Bytes), r->Logs,
              r->Errors);
}

}  // namespace skyvane::service
