#pragma once
// Test support: one program started as a child with an environment of its own, its input given
// whole (or empty) and its output in files, then waited for, interrupted or killed. POSIX uses
// fork/execve and signals; Windows uses CreateProcessW in a process group of its own, stopped
// with Ctrl+Break to that group (as Ctrl+C at a console) or TerminateProcess.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::testing {

// Orders environment names as the system compares them: on Windows without case ("Path" and
// "PATH" are one variable), elsewhere byte by byte.
struct EnvNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Environment = std::map<std::string, std::string, EnvNameLess>;

// This process's environment, names and values in UTF-8.
Environment current_environment();

// The status of a child ended by ChildProcess::kill(): 128 + SIGKILL as a shell reports it; on
// Windows the exit code TerminateProcess is given, so tests compare with this on both.
inline constexpr int kKilledStatus = 128 + 9;

struct ChildOptions {
  std::vector<std::string> argv;                  // argv[0] is the program's path (UTF-8)
  Environment env;                                // the whole environment of the child
  std::optional<std::string> input;               // written to standard input, which then ends; none: empty input
  std::filesystem::path out;                      // standard output (created or truncated)
  std::filesystem::path err;                      // standard error; the same as `out` to share one file
  std::optional<std::filesystem::path> cwd;       // else this process's own
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // kills the child when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  long id() const { return id_; }
  bool running();
  // The exit status once the child has ended within `timeout`: its exit code, or 128 + signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Asks the child to stop as a user would: SIGTERM; on Windows Ctrl+Break to its group.
  void interrupt();
  // Ends the child at once and returns its status (kKilledStatus unless it had ended already).
  int kill();

 private:
  long id_ = -1;
  void* handle_ = nullptr;  // Windows: the process handle
  std::optional<int> status_;
};

}  // namespace drovale::testing
