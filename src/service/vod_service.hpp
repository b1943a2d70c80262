// The VOD catalogue: keyword search against an aggregation endpoint, and the step from a
// chosen episode to a playable HLS address (reading the player page when the episode is
// not an m3u8 address itself, with answers cached for 30 minutes).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/vod.hpp"
#include "net/http_client.hpp"

namespace skyvane::service {

// The User-Agent the catalogue and the player pages get (a phone browser).
inline constexpr std::string_view kVodUserAgent =
    "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
    "Safari/537.36";

class VodService {
 public:
  // The settings are trimmed here; an empty endpoint or key makes Search refuse.
  static std::unique_ptr<VodService> NewVodService(const config::VodConfig& settings);

  // New catalogue settings (trimmed the same way), used from the next search on; searches
  // already asking keep the ones they started with.
  void SetSettings(const config::VodConfig& settings);

  Result<model::VodSearchResult> Search(const Context& ctx, std::string_view keyword);
  Result<std::string> ResolvePlay(const Context& ctx, std::string_view address);

 private:
  struct resolveCacheEntry {
    std::string url;
    std::chrono::system_clock::time_point expire;
  };

  struct catalogueSettings {
    std::string baseURL;
    std::string apiID;
    std::string apiKey;
  };

  explicit VodService(const config::VodConfig& settings);
  static catalogueSettings trimmedSettings(const config::VodConfig& settings);
  catalogueSettings settings() const;

  mutable std::mutex settingsMu_;
  catalogueSettings settings_;
  net::HttpClient client_;
  std::mutex resolveMu_;
  std::map<std::string, resolveCacheEntry, std::less<>> resolveCache_;
};

}  // namespace skyvane::service
