// Start-up steps of the program entry: where the configuration comes from, waiting for the
// server port, and running without a window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace skyvane::shell {

struct ConfigPaths {
  std::string main;         // the main configuration file
  std::string overlay;      // config.local.yaml next to it
  bool use_template = false;  // the main file is missing: load the built-in template instead
  // Installed layout only: the directory to create and make the working directory, so the
  // relative data directories (records/, logs/, …) land there. Empty: stay where started.
  std::string data_dir;
};

// The user's base directories as the environment gives them (unset: nullopt).
struct XdgEnv {
  std::optional<std::string> home;         // HOME
  std::optional<std::string> config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> data_home;    // XDG_DATA_HOME
};

// True when the executable runs from an installed prefix: it sits in <prefix>/bin and
// <prefix>/share/skyvane is a directory (the package installs a file there). A build tree
// never looks like that, so development runs keep their files in the working directory.
bool InstalledLayout(const std::string& exe_dir);

// CONFIG_FILE when defined (even empty: then "config.yaml", no fallback, no template).
// Otherwise, installed (see InstalledLayout): $XDG_CONFIG_HOME/skyvane/config.yaml (default
// ~/.config), the template when it is missing, and data_dir = $XDG_DATA_HOME/skyvane (default
// ~/.local/share); a relative XDG value is ignored, as the XDG rules say, and without a usable
// HOME the development lookup applies. Otherwise ./config.yaml, else config.yaml beside the
// executable, else the template with the executable-directory path.
ConfigPaths ResolveConfigPaths(const std::optional<std::string>& config_file_env,
                               const std::optional<std::string>& exe_dir, const XdgEnv& xdg = {});
// The same, from the process environment and /proc/self/exe.
ConfigPaths ResolveConfigPaths();

// Creates the data directory (0755, parents too) and makes it the working directory. The
// error text is what the process logs before exiting with status 1.
Result<void> EnterDataDir(const std::string& dir);

// Dials the server address ("host:port", empty host = 127.0.0.1) every 100 ms with a
// 300 ms time-out until it answers or `limit` passes; logs a warning on time-out.
void WaitBackendReady(const std::string& addr, std::chrono::milliseconds limit = std::chrono::seconds(10));

// True when no display is available for a window.
bool Headless();

}  // namespace skyvane::shell
