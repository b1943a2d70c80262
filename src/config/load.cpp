#include "config/load.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "config/env.hpp"
#include "config/file_io.hpp"
#include "config/runtime_file.hpp"
#include "config/yaml_codec.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace skyvane::config {

namespace {

// A proxy address may carry credentials: the log shows the user but never the password.
std::string RedactPassword(const std::string& proxy) {
  auto u = boost::urls::parse_uri_reference(proxy);
  if (!u || !u->has_password()) return proxy;
  boost::urls::url copy(*u);
  copy.set_password("xxxxx");
  return std::string(copy.buffer());
}

// Step 2: the main file, or the template in its place. Only an unreadable or malformed
// existing file is fatal.
Result<void> LoadMainFile(const std::string& mainPath, std::string_view templateBytes, Config& c) {
  if (mainPath.empty()) return {};
  auto r = loadYAML(mainPath, c);
  if (r) {
    log::Printf("已加载配置文件: {}", mainPath);
    return {};
  }
  if (!Is(r.error(), ErrNotExist)) return Fail(Errorf("解析配置文件 {} 失败: {}", mainPath, r.error()));
  if (templateBytes.empty()) {
    log::Printf("配置文件 {} 不存在，使用默认配置与环境变量", mainPath);
    return {};
  }
  if (auto t = DecodeYAML(templateBytes, c); !t) {
    log::Printf("内置配置解析失败，使用默认配置与环境变量: {}", t.error());
    return {};
  }
  log::Printf("配置文件 {} 不存在，已使用内置配置（可在 exe 同目录放置 config.yaml 覆盖）", mainPath);
  return {};
}

// Step 3: the overlay. Never fatal: a bad overlay is skipped as a whole.
void ApplyOverlay(const std::string& overlayPath, Config& c) {
  std::string path = Trimmed(overlayPath);
  if (path.empty()) return;
  auto rc = LoadRuntime(path, c.Runtime());
  if (!rc) {
    log::Printf("读取运行时配置 {} 失败，已忽略: {}", path, rc.error());
  } else {
    c.MergeRuntime(*rc);
    if (PathExists(path)) log::Printf("已应用运行时配置: {}", path);
  }
  c.RuntimePath = path;
}

// The downloader takes 1..32 segments at once; anything else a file or variable gives
// becomes the default here, so that the settings screen shows (and can save) what is used.
void NormaliseVodConcurrency(VodConfig& vod) {
  if (vod.Concurrency >= kMinVodConcurrency && vod.Concurrency <= kMaxVodConcurrency) return;
  log::Printf("vod.concurrency 应在 {} 到 {} 之间，已改用默认值 {}（配置值 {}）", kMinVodConcurrency, kMaxVodConcurrency,
              kDefaultVodConcurrency, vod.Concurrency);
  vod.Concurrency = kDefaultVodConcurrency;
}

}  // namespace

void RestoreBuiltinVod(VodConfig& vod, const VodConfig& builtin) {
  if (vod.BaseURL.empty()) vod.BaseURL = builtin.BaseURL;
  if (vod.APIID.empty()) vod.APIID = builtin.APIID;
  if (vod.APIKey.empty()) vod.APIKey = builtin.APIKey;
}

Result<Config> load(const std::string& mainPath, const std::string& overlayPath, std::string_view templateBytes) {
  Config c = Defaults();
  if (auto r = LoadMainFile(mainPath, templateBytes, c); !r) return Fail(r.error());
  ApplyOverlay(overlayPath, c);
  RestoreBuiltinVod(c.Vod);
  if (auto r = applyEnv(c); !r) return Fail(r.error());
  NormaliseVodConcurrency(c.Vod);
  LogSummary(c);
  return c;
}

void LogSummary(const Config& c) {
  if (!c.Proxy.empty()) log::Printf("解析请求将通过代理发送: {}", RedactPassword(c.Proxy));
  if (!c.APIToken.empty()) {
    log::Printf("已开启接口鉴权，请通过 Authorization: Bearer <token> 或 ?token=<token> 访问");
  }
  if (!c.Douyin.TikHubKey.empty()) log::Printf("抖音直播弹幕将使用 TikHub 在线签名");
  if (c.Record.MaxConcurrent < 1) {
    log::Printf("直播录制并发上限: 不限制");
  } else {
    log::Printf("直播录制并发上限: {}", c.Record.MaxConcurrent);
  }
  if (c.Watch.MaxTasks > 0) {
    log::Printf("监听任务: 目录 {}，弹幕目录 {}，默认间隔 {}s，上限 {} 个", c.Watch.Dir, c.Watch.DanmakuDir,
                c.Watch.Interval, c.Watch.MaxTasks);
  }
  if (c.Convert.MaxConcurrent < 1) {
    log::Printf("视频转换并发上限: 不限制");
  } else {
    log::Printf("视频转换并发上限: {}", c.Convert.MaxConcurrent);
  }
  if (c.Log.MaxEntries < 1) {
    log::Printf("接口调用日志目录: {}（不限制保留条数）", c.Log.Dir);
  } else {
    log::Printf("接口调用日志目录: {}（保留上限 {} 条）", c.Log.Dir, c.Log.MaxEntries);
  }
  if (!c.Vod.BaseURL.empty() && !c.Vod.APIKey.empty()) {
    log::Printf("已接入全球影视资源聚合: {}（接口 ID {}）", c.Vod.BaseURL, c.Vod.APIID);
  } else {
    log::Printf("未配置影视资源聚合接口（vod.base_url / vod.apikey 为空）");
  }
}

}  // namespace skyvane::config
