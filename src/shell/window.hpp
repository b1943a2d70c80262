// The desktop window: one native window with a web view showing the embedded interface, and
// the `Info` binding through which the page learns the API address and token. The window
// itself is the module skyvane-window.so, loaded on first use (see window.cpp).
#pragma once

#include <string>

#include "core/error.hpp"
#include "model/app_info.hpp"

namespace skyvane::shell {

struct WindowOptions {
  std::string title = "Skyvane";
  int width = 1200;
  int height = 800;
  std::string url;  // the interface, served by our backend
  // Desktop notifications are sent under this id; the package's desktop entry is named after
  // it (packaging/<app_id>.desktop).
  std::string app_id = "io.github.skyvane.Skyvane";
  model::AppInfo info;
};

// True when there is a display and the window module was found and loaded (logged once when
// it was not). Without a display the module is not loaded at all.
bool WindowAvailable();

// Shows the window and blocks until the user closes it or QuitWindow is called.
Result<void> RunWindow(const WindowOptions& opts);

// Ends RunWindow from any thread (for SIGINT/SIGTERM).
void QuitWindow();

// Shows a desktop notification through the running window, from any thread. Succeeds once the
// window has taken it; fails with the reason when no window runs or the desktop offers no
// notification service.
Result<void> NotifyDesktop(const std::string& title, const std::string& body);

}  // namespace skyvane::shell
