#include "backend/platform/desktop.hpp"

#include "backend/platform/process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace drovale::platform {

bool uses_native_event_loop(System system, bool packaged) { return system == System::macos && packaged; }

std::optional<std::string> run_port_dialog(const std::string& script, int timeout_seconds) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(timeout_seconds);
  ProcessResult result;
  try {
    result = run_process({"osascript", "-e", script}, options);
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

void use_utf8_console() {
#if defined(_WIN32)
  static const UINT console_code_page = ::GetConsoleOutputCP();
  if (console_code_page != 0 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit([] { ::SetConsoleOutputCP(console_code_page); });
#endif
}

}  // namespace drovale::platform
