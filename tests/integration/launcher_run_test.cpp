// The real ai-drovale launcher: first start with the console question answered on stdin, the
// port file, the console lines, the server on the chosen port, SIGTERM; then a later start.
#include "tests/support/server_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace t = drovale::testing;

extern char** environ;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One launcher process: stdin from `input` (then closed), stdout and stderr to files.
class Launcher {
 public:
  Launcher(const fs::path& root, const std::string& input) : root_(root) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* drop : {"APP_ENV", "XDG_DATA_HOME", "XDG_STATE_HOME", "HOME", "AI_DROVALE_BASE_DIR"})
        if (kv.rfind(std::string(drop) + "=", 0) == 0) kv.clear();
      if (!kv.empty()) env.push_back(kv);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("AI_DROVALE_BASE_DIR=" + (root / "resources").string());
    env.push_back("BROWSER=true");
    env.push_back("AI_DROVALE_PORT=1");  // overwritten by the launcher
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = std::string(std::getenv("DROVALE_BUILD_DIR")) + "/ai-drovale";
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
      char* argv[] = {exe.data(), nullptr};
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
  }
  ~Launcher() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string out() const { return read_file(root_ / "stdout"); }
  std::string err() const { return read_file(root_ / "stderr"); }

  // Waits (bounded) until the server answers on `port`.
  bool wait_ready(std::uint16_t port) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      try {
        if (t::http_request(port, "GET", "/api/settings", {}, {}, 2s).status == 200) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // SIGTERM, then the exit code (bounded wait).
  int stop() {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *status_;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace

TEST(LauncherRun, FirstStartThenLaterStart) {
  auto root = t::make_temp_dir("drovale-launcher-");
  fs::create_directories(root / "resources");
  const auto port = t::free_port();
  const auto data_dir = root / "home" / ".local" / "share" / "ai-drovale";
  const std::string seeds = (root / "resources" / "seeds" / "investigations").string();
  const std::string start_lines = "  Запуск сервера на http://localhost:" + std::to_string(port) + " ...\n\n";
  {
    Launcher first(root, " " + std::to_string(port) + " \n");
    ASSERT_TRUE(first.wait_ready(port)) << first.out() << first.err();
    EXPECT_EQ(first.out(),
              "\n============================================================\n"
              "  AI Drovale Client — первый запуск\n"
              "============================================================\n\n"
              "  Приложение будет доступно по адресу:\n"
              "  http://localhost:7777\n\n"
              "  Изменить порт? [Enter — оставить 7777, или введите номер]: \n"
              "  Инициализирую базу данных...\n"
              "  [!] Seeds directory not found at " + seeds + ", skipping.\n" + start_lines);
    EXPECT_EQ(read_file(data_dir / "port"), std::to_string(port));
    EXPECT_TRUE(fs::exists(data_dir / "app.db"));
    EXPECT_EQ(fs::status(data_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    auto log = read_file(root / "home" / ".local" / "state" / "ai-drovale" / "logs" / "app.log");
    EXPECT_NE(log.find("Application started on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(first.stop(), 0);
  }
  {
    Launcher later(root, "");  // no question: stdin is not read
    ASSERT_TRUE(later.wait_ready(port)) << later.out() << later.err();
    EXPECT_EQ(later.out(), "  Инициализирую базу данных...\n" + start_lines);
    EXPECT_EQ(later.stop(), 0);
  }
  fs::remove_all(root);
}
