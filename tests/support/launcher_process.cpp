#include "tests/support/launcher_process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace drovale::testing {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LauncherProcess::LauncherProcess(const fs::path& root, const std::string& input, LauncherOptions options)
    : root_(root) {
  Headers extra = std::move(options.env);
  extra.emplace_back("HOME", options.home.value_or(root / "home").string());
  if (options.base_dir) extra.emplace_back("AI_DROVALE_BASE_DIR", options.base_dir->string());
  bool browser_given = false;
  for (auto& [k, v] : extra) browser_given = browser_given || k == "BROWSER";
  if (!browser_given) extra.emplace_back("BROWSER", "true");
  extra.emplace_back("AI_DROVALE_PORT", "1");  // overwritten by the launcher
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool drop = false;
    for (const char* name : {"APP_ENV", "XDG_DATA_HOME", "XDG_STATE_HOME", "AI_DROVALE_BASE_DIR"})
      drop = drop || kv.rfind(std::string(name) + "=", 0) == 0;
    for (auto& [k, v] : extra) drop = drop || kv.rfind(k + "=", 0) == 0;
    if (!drop) env.push_back(kv);
  }
  for (auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = options.executable.empty() ? std::string(std::getenv("DROVALE_BUILD_DIR")) + "/ai-drovale"
                                               : options.executable.string();
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    int out = ::open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(in_pipe[1]);
    // Started from another folder than the build, as a user would.
    if (::chdir(root.c_str()) != 0) ::_exit(126);
    char* argv[] = {exe.data(), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  ::close(in_pipe[1]);
}

LauncherProcess::~LauncherProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string LauncherProcess::out() const { return read_file(root_ / "stdout"); }
std::string LauncherProcess::err() const { return read_file(root_ / "stderr"); }

bool LauncherProcess::wait_ready(std::uint16_t port) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    try {
      if (http_request(port, "GET", "/api/settings", {}, {}, 2s).status == 200) return true;
    } catch (const std::exception&) {
    }
    if (wait_exit(0ms)) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<int> LauncherProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

int LauncherProcess::stop() {
  if (status_) return *status_;
  ::kill(pid_, SIGTERM);
  return wait_exit(10s).value_or(-1);
}

}  // namespace drovale::testing
