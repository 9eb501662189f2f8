#pragma once
// Test support: one run of the ai-drovale launcher as a user starts it, with a home folder of
// its own, a line (or nothing) on standard input, and its console output in files. Every wait
// is bounded; the process is killed when the object goes away.
#include "tests/support/child_process.hpp"
#include "tests/support/server_harness.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace drovale::testing {

struct LauncherOptions {
  std::filesystem::path executable;               // else $DROVALE_BUILD_DIR/ai-drovale(.exe)
  std::optional<std::filesystem::path> base_dir;  // AI_DROVALE_BASE_DIR; none: not set (an installed run)
  Headers env;                                    // extra variables (BROWSER=true unless given)
  std::optional<std::filesystem::path> home;      // HOME; else <root>/home (on Windows the user's
                                                  // folders too: USERPROFILE, APPDATA, LOCALAPPDATA)
};

class LauncherProcess {
 public:
  // HOME is <root>/home unless given; standard input holds `input`, then ends; output goes to <root>/stdout
  // and <root>/stderr.
  LauncherProcess(const std::filesystem::path& root, const std::string& input, LauncherOptions options = {});
  ~LauncherProcess();  // killed when still running
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  std::string out() const;
  std::string err() const;
  long pid() const { return child_->id(); }
  // Waits (bounded) until the server answers on `port`.
  bool wait_ready(std::uint16_t port);
  // Waits (bounded) for the process to end by itself: its exit status, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s);
  // SIGTERM (Ctrl+Break on Windows), then the exit status (bounded wait; -1 when it did not end).
  int stop();

 private:
  std::filesystem::path root_;
  std::unique_ptr<ChildProcess> child_;
};

std::string read_file(const std::filesystem::path& p);

// Where the launcher keeps its data and its log for a user whose home LauncherProcess was given.
std::filesystem::path launcher_data_dir(const std::filesystem::path& home);
std::filesystem::path launcher_log_dir(const std::filesystem::path& home);

}  // namespace drovale::testing
