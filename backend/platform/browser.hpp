#pragma once
// Opening a URL in the user's browser. The commands come from a plain rule of the system and the
// BROWSER variable (tested for every system on every host); running them starts each program
// directly with only the console inherited (run_with_console), so a browser that outlives us
// holds neither the server's listening socket nor the log.
#include "backend/platform/system.hpp"

#include <optional>
#include <string>
#include <vector>

namespace drovale::platform {

struct BrowserPlan {
  // Tried in order until one starts and exits with status 0.
  std::vector<std::vector<std::string>> commands;
  // After the commands (there are none then): the system's own handler for the address (Windows).
  bool system_handler = false;
};

// The way `url` is opened. macOS: `open`. Elsewhere a non-empty BROWSER (`browser_variable`) is
// a list, separated as PATH is (";" on Windows, ":" elsewhere), of commands: words split at
// blanks (on Windows a double-quoted run, such as a program under "C:\Program Files", is one word
// without its quotes), "%s" standing for the URL, else the URL goes last. Without BROWSER:
// xdg-open, or on Windows the system's handler.
BrowserPlan browser_plan(System system, const std::optional<std::string>& browser_variable, const std::string& url);

// Carries out this system's plan with this process's BROWSER. Blocks until the opener has been
// started (and, for a command, has ended).
void open_url(const std::string& url);

}  // namespace drovale::platform
