#include "config/validate.hpp"

#include <algorithm>
#include <exception>

#include <boost/url/parse.hpp>

#include "config/load.hpp"
#include "core/gofmt.hpp"
#include "core/strings.hpp"

namespace skyvane::config {

namespace {

// Boost.URL's own codes ("mismatch", "leftover") mean nothing to a user.
constexpr std::string_view kInvalidSyntax = "invalid URL syntax";
// A week: the longest fold window of notifications.
constexpr std::int64_t kMaxNotifyFoldSeconds = 7 * 24 * 3600;

Result<void> CheckProxy(const std::string& proxy) {
  try {
    auto parsed = boost::urls::parse_uri_reference(proxy);
    if (!parsed) {
      return Fail(Errorf("代理地址格式无效: parse {}: {}", Quote(proxy), kInvalidSyntax));
    }
    std::string scheme = ToLowerASCII(std::string_view(parsed->scheme().data(), parsed->scheme().size()));
    if (scheme != "http" && scheme != "https") return Fail(Error::New("代理地址必须以 http:// 或 https:// 开头"));
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return Fail(Error::New("代理地址缺少主机名"));
    return {};
  } catch (const std::exception& e) {
    return Fail(Errorf("代理地址格式无效: parse {}: {}", Quote(proxy), e.what()));
  }
}

// The catalogue is asked over http(s) at a host; other addresses would only fail at search.
Result<void> CheckVodBaseURL(const std::string& address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return Fail(Error::New("资源站地址格式无效，应为 http:// 或 https:// 开头的完整地址"));
  std::string scheme = ToLowerASCII(std::string_view(parsed->scheme().data(), parsed->scheme().size()));
  if (scheme != "http" && scheme != "https") return Fail(Error::New("资源站地址必须以 http:// 或 https:// 开头"));
  if (parsed->encoded_host().empty()) return Fail(Error::New("资源站地址缺少主机名"));
  return {};
}

void TrimOr(std::string& field, std::string_view fallback) {
  field = Trimmed(field);
  if (field.empty()) field = fallback;
}

// Negative limits mean "no limit" and are stored as 0.
void FloorZero(std::int64_t& v) {
  if (v < 0) v = 0;
}

}  // namespace

Result<void> ValidateRuntime(RuntimeConfig& rc) {
  rc.Proxy = Trimmed(rc.Proxy);
  if (!rc.Proxy.empty()) {
    if (auto r = CheckProxy(rc.Proxy); !r) return r;
  }

  rc.Douyin.Cookie = Trimmed(rc.Douyin.Cookie);
  rc.Douyin.TikHubKey = Trimmed(rc.Douyin.TikHubKey);

  TrimOr(rc.Record.Dir, kDefaultRecordDir);
  if (rc.Record.MaxConcurrent > kMaxRecordConcurrent) return Fail(Errorf("录制并发上限不能超过 {}", kMaxRecordConcurrent));
  FloorZero(rc.Record.MaxConcurrent);
  if (rc.Record.MinFreeMB > kMaxRecordMinFreeMB) {
    return Fail(Errorf("录制磁盘最小剩余空间不能超过 {} MB", kMaxRecordMinFreeMB));
  }
  FloorZero(rc.Record.MinFreeMB);

  TrimOr(rc.Watch.Dir, kDefaultWatchDir);
  TrimOr(rc.Watch.DanmakuDir, kDefaultWatchDanmakuDir);

  if (rc.Watch.Interval <= 0) rc.Watch.Interval = kDefaultWatchInterval;
  rc.Watch.Interval = std::clamp(rc.Watch.Interval, kMinWatchInterval, kMaxWatchInterval);

  if (rc.Watch.MaxTasks > kMaxWatchTasks) return Fail(Errorf("监听任务上限不能超过 {}", kMaxWatchTasks));
  if (rc.Watch.MaxTasks <= 0) rc.Watch.MaxTasks = kDefaultWatchMaxTasks;

  TrimOr(rc.Plugin.FFMpegDir, kDefaultFFMpegDir);
  if (rc.Convert.MaxConcurrent > kMaxConvertConcurrent) return Fail(Errorf("转换并发上限不能超过 {}", kMaxConvertConcurrent));
  FloorZero(rc.Convert.MaxConcurrent);

  TrimOr(rc.Log.Dir, kDefaultLogDir);
  if (rc.Log.MaxEntries > kMaxLogEntries) return Fail(Errorf("调用日志保留条数不能超过 {}", kMaxLogEntries));
  FloorZero(rc.Log.MaxEntries);

  if (rc.Storage.RetentionDays > kMaxRetentionDays) return Fail(Errorf("自动清理保留天数不能超过 {}", kMaxRetentionDays));
  FloorZero(rc.Storage.RetentionDays);
  // Longer than a week would silence a room's repeats for good, and the seconds overflow the clock.
  if (rc.Notify.FoldSeconds > kMaxNotifyFoldSeconds) {
    return Fail(Errorf("通知合并时间不能超过 {} 秒", kMaxNotifyFoldSeconds));
  }
  FloorZero(rc.Notify.FoldSeconds);

  rc.Vod.BaseURL = Trimmed(rc.Vod.BaseURL);
  rc.Vod.APIID = Trimmed(rc.Vod.APIID);
  rc.Vod.APIKey = Trimmed(rc.Vod.APIKey);
  RestoreBuiltinVod(rc.Vod);
  if (!rc.Vod.BaseURL.empty()) {
    if (auto r = CheckVodBaseURL(rc.Vod.BaseURL); !r) return r;
  }
  if (rc.Vod.Concurrency < kMinVodConcurrency || rc.Vod.Concurrency > kMaxVodConcurrency) {
    return Fail(Errorf("影视下载并发分片数必须在 {} 到 {} 之间", kMinVodConcurrency, kMaxVodConcurrency));
  }
  return {};
}

}  // namespace skyvane::config
