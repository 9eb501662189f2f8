/*
 * Runs the ai-drovale launcher as a child process whose environment is cut loose from the shell
 * that runs the tests. The constructor settles environment, arguments, input and output files
 * before it starts the child, since nothing of this can change afterwards. out() and err() read
 * the files again at each call, so they can be used while the launcher still runs. wait_ready()
 * polls over HTTP and stop() interrupts the child; both learn of its end through wait_exit().
 */
#include "tests/support/launcher_process.hpp"

#include "backend/platform/utf8_path.hpp"
#include "tests/support/env.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace drovale::testing {
namespace fs = std::filesystem;
using platform::path_text;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path launcher_data_dir(const fs::path& home) {
#if defined(_WIN32)
  return home / "AppData" / "Roaming" / "ai-drovale";
#else
  return home / ".local" / "share" / "ai-drovale";
#endif
}

fs::path launcher_log_dir(const fs::path& home) {
#if defined(_WIN32)
  return home / "AppData" / "Local" / "ai-drovale" / "logs";
#else
  return home / ".local" / "state" / "ai-drovale" / "logs";
#endif
}

LauncherProcess::LauncherProcess(const fs::path& root, const std::string& input, LauncherOptions options)
    : root_(root) {
  ChildOptions child;
  child.env = current_environment();
  // Inherited values would lead the launcher away from the home set below, where
  // launcher_data_dir() and launcher_log_dir() look.
  for (const char* name : {"APP_ENV", "XDG_DATA_HOME", "XDG_STATE_HOME", "AI_DROVALE_BASE_DIR"}) child.env.erase(name);
  const fs::path home = options.home.value_or(root / "home");
  child.env["HOME"] = path_text(home);
#if defined(_WIN32)
  // The per-user folders a Windows user has under the profile.
  child.env["USERPROFILE"] = path_text(home);
  child.env["APPDATA"] = path_text(home / "AppData" / "Roaming");
  child.env["LOCALAPPDATA"] = path_text(home / "AppData" / "Local");
#endif
  if (options.base_dir) child.env["AI_DROVALE_BASE_DIR"] = path_text(*options.base_dir);
  child.env["BROWSER"] = "true";
  // Applied after the defaults, so a test can replace HOME or BROWSER; the port that follows wins
  // over both.
  for (auto& [k, v] : options.env) child.env[k] = v;
  child.env["AI_DROVALE_PORT"] = "1";  // overwritten by the launcher

  const fs::path exe = options.executable.empty() ? drovale::test::build_program("ai-drovale") : options.executable;
  child.argv = {path_text(fs::absolute(exe))};  // it runs in another folder
  child.input = input;
  child.out = root / "stdout";
  child.err = root / "stderr";
  child.cwd = root;  // started from another folder than the build, as a user would
  child_ = std::make_unique<ChildProcess>(child);
}

LauncherProcess::~LauncherProcess() = default;

namespace {
// Console text ends its lines with CR LF on Windows; the tests compare lines as on Linux.
std::string console_text(std::string text) {
#if defined(_WIN32)
  // Erasing one character drops the CR and keeps the LF: "a\r\nb" becomes "a\nb".
  for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
#endif
  return text;
}
}  // namespace

std::string LauncherProcess::out() const { return console_text(read_file(root_ / "stdout")); }
std::string LauncherProcess::err() const { return console_text(read_file(root_ / "stderr")); }

bool LauncherProcess::wait_ready(std::uint16_t port) {
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    try {
      // A refused connection throws and counts as "not yet", as does a status other than 200. The
      // exit check below then ends the wait early for a launcher that has died.
      if (http_request(port, "GET", "/api/settings", {}, {}, 2s).status == 200) return true;
    } catch (const std::exception&) {
    }
    if (wait_exit(0ms)) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<int> LauncherProcess::wait_exit(std::chrono::milliseconds timeout) { return child_->wait_exit(timeout); }

int LauncherProcess::stop() {
  child_->interrupt();
  return wait_exit(30s).value_or(-1);
}

}  // namespace drovale::testing
