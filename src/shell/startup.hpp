// Start-up steps of the program entry: where the configuration comes from, waiting for the
// server port, and running without a window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace skyvane::shell {

struct ConfigPaths {
  std::string main;         // the main configuration file
  std::string overlay;      // config.local.yaml next to it
  bool use_template = false;  // the main file is missing: load the built-in template instead
};

// CONFIG_FILE when defined (even empty: then "config.yaml", no fallback, no template);
// otherwise ./config.yaml, else config.yaml beside the executable, else the template with
// the executable-directory path.
ConfigPaths ResolveConfigPaths(const std::optional<std::string>& config_file_env,
                               const std::optional<std::string>& exe_dir);
// The same, from the process environment and /proc/self/exe.
ConfigPaths ResolveConfigPaths();

// Dials the server address ("host:port", empty host = 127.0.0.1) every 100 ms with a
// 300 ms time-out until it answers or `limit` passes; logs a warning on time-out.
void WaitBackendReady(const std::string& addr, std::chrono::milliseconds limit = std::chrono::seconds(10));

// True when no display is available for a window.
bool Headless();

}  // namespace skyvane::shell
