#include "shell/load_config.hpp"

#include <cstdlib>

#include "config/env.hpp"
#include "config/load.hpp"
#include "core/strings.hpp"
#include "shortvideo/proxy.hpp"

namespace skyvane::shell {

Result<config::Config> LoadConfig(const std::string& mainPath, const std::string& overlayPath,
                                  std::string_view templateBytes) {
  auto cfg = config::load(mainPath, overlayPath, templateBytes);
  if (!cfg) return cfg;
  if (auto r = shortvideo::SetProxy(cfg->Proxy); !r) return Fail(Error::WrapPrefix("代理配置无效: ", r.error()));
  std::string proxy = Trimmed(cfg->Proxy);
  if (!proxy.empty()) {
    // A proxy the user already exported for this process wins over the configured one.
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY"}) {
      if (config::Getenv(name).empty()) ::setenv(name, proxy.c_str(), 1);
    }
  }
  return cfg;
}

}  // namespace skyvane::shell
