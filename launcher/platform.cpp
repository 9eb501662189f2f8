#include "launcher/platform.hpp"

#include "backend/config.hpp"
#include "backend/platform/process.hpp"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#if defined(_WIN32)
#include "backend/platform/command_line.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/platform/wide.hpp"

#include <objbase.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace drovale::launcher::platform {

bool uses_native_event_loop(bool packaged) {
#if defined(__APPLE__)
  return packaged;
#else
  (void)packaged;
  return false;
#endif
}

std::optional<std::string> run_port_dialog(const std::string& script, int timeout_seconds) {
  drovale::platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(timeout_seconds);
  drovale::platform::ProcessResult result;
  try {
    result = drovale::platform::run_process({"osascript", "-e", script}, options);
  } catch (...) {
    return std::nullopt;  // the command is missing or cannot start
  }
  if (result.timed_out) return std::nullopt;
  // Cancelled (or failed): leave at once, before anything was written.
  if (result.exit_code != 0) std::exit(0);
  return result.out;
}

void redirect_output_to_log(const std::string& log_dir) {
#if !defined(_WIN32)
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return;
  int fd = ::open((std::filesystem::path(log_dir) / "app.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // flushed at every line end
  }
  ::close(fd);
#else
  (void)log_dir;
#endif
}

void run_native_event_loop() {
#if defined(__APPLE__)
  // [[NSApplication sharedApplication] run] without an Objective-C source file.
  using Send = id (*)(id, SEL);
  auto send = reinterpret_cast<Send>(objc_msgSend);
  id app = send(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_registerName("sharedApplication"));
  if (app != nullptr) send(app, sel_registerName("run"));
#endif
}

namespace {

#if !defined(_WIN32)
// Starts argv directly (no shell) with the console inherited, and waits for it.
bool spawn_and_wait(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Only the console passes: a browser that outlives us must not hold the server's listening
  // socket (the port would stay taken) or the log open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#else
// Starts the command with nothing of ours inherited (a browser that outlives us must not hold the
// server's listening socket) and waits for it; true when it ran and exited with status 0.
bool spawn_and_wait(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  try {
    auto program = drovale::platform::find_program(args[0]);
    if (!program) return false;
    std::wstring command_line = drovale::platform::to_wide(drovale::platform::windows_command_line(args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code == 0;
  } catch (const std::exception&) {
    return false;  // a name or argument that cannot be passed on
  }
}
#endif

// One BROWSER entry's words: split at blanks (on Windows a double-quoted run, such as a program
// under "C:\Program Files", is one word without its quotes).
std::vector<std::string> entry_words(const std::string& entry) {
  std::vector<std::string> words;
#if defined(_WIN32)
  std::string word;
  bool quoted = false, started = false;
  for (char c : entry) {
    if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (started) words.push_back(word);
      word.clear();
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.push_back(word);
#else
  std::istringstream in(entry);
  for (std::string w; in >> w;) words.push_back(w);
#endif
  return words;
}

// One BROWSER entry as a command: "%s" stands for the URL, else it goes last.
std::vector<std::string> browser_command(const std::string& entry, const std::string& url) {
  std::vector<std::string> words = entry_words(entry);
  bool placed = false;
  for (auto& w : words) {
    if (auto p = w.find("%s"); p != std::string::npos) {
      w.replace(p, 2, url);
      placed = true;
    }
  }
  if (!words.empty() && !placed) words.push_back(url);
  return words;
}

}  // namespace

void open_url(const std::string& url) {
#if defined(__APPLE__)
  spawn_and_wait({"open", url});
#else
  if (auto browsers = config::env("BROWSER")) {
    // Like the usual convention: a list (separated as PATH is), tried in order until one succeeds.
#if defined(_WIN32)
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    std::istringstream list(*browsers);
    for (std::string entry; std::getline(list, entry, kSeparator);) {
      if (spawn_and_wait(browser_command(entry, url))) return;
    }
    return;
  }
#if defined(_WIN32)
  // The system's handler for the address. The shell may hand the work to COM components, which
  // need the thread initialised.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", drovale::platform::to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
#else
  spawn_and_wait({"xdg-open", url});
#endif
#endif
}

}  // namespace drovale::launcher::platform
