// Start-up entry of the configuration: the layered load plus the process-wide proxy. It lives
// in shell because handing the proxy to the share-link parser reaches above config.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace skyvane::shell {

// Runs config::load(), hands the proxy to the share-link parser (a rejection fails with
// "代理配置无效: ...") and, when a proxy is set, fills HTTPS_PROXY and HTTP_PROXY unless
// they already hold a value. Call it before any thread makes outbound requests: HTTP
// clients read those variables once. The error text is what the process logs before
// exiting with status 1.
Result<config::Config> LoadConfig(const std::string& mainPath, const std::string& overlayPath,
                                  std::string_view templateBytes = {});

}  // namespace skyvane::shell
