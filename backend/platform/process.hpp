#pragma once
// Child processes: run a program directly (argv, no shell) with captured output, optional
// standard input, and a time limit after which the child (and its process group) is killed.
// Blocking: callers on the event loop run it on the worker pool.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace drovale::platform {

struct ProcessOptions {
  std::optional<std::string> stdin_text;  // written to the child's standard input; else /dev/null
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as the child runs
  std::optional<std::filesystem::path> cwd;          // none: this process's current directory
  // The child's whole environment as NAME=value texts; none: this process's environment.
  std::optional<std::vector<std::string>> env;
  // When set, standard output is handed over piece by piece as it arrives (and not kept in
  // ProcessResult::out), so output of any size takes bounded memory.
  std::function<void(std::string_view)> on_output;
};

struct ProcessResult {
  int exit_code = -1;      // the exit status; -1 when a signal ended the child
  int term_signal = 0;     // the signal that ended the child, or 0
  bool timed_out = false;  // the time limit passed and the child was killed
  std::string out;         // everything the child wrote to standard output (unless on_output took it)
  std::string err;         // everything the child wrote to standard error
};

// Runs argv[0] with the arguments argv[1..]. A program name without "/" is looked up on PATH
// (of `options.env` when given, else of this process). Throws std::system_error when the child
// cannot be started: errc::no_such_file_or_directory when no such program is found, another
// code (permission denied, exec format error, ...) when it is found but cannot be executed,
// and errc::invalid_argument when an argument or environment entry holds a NUL byte.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs argv[0] (looked up as run_process does) with the arguments argv[1..], with this
// process's console (standard input, output and error) and nothing else of ours inherited, and
// waits for it: for a program that may outlive this one, such as a browser, which must hold
// neither a listening socket nor the log. True when it started and exited with status 0; false
// for an empty argv or one that cannot be started or passed on. Never throws.
bool run_with_console(const std::vector<std::string>& argv);

// The full path of an executable file `name` on the search path, like a shell's lookup.
// `path_list` is a PATH-style list; none means this process's PATH variable. A name holding
// "/" is checked as it stands.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_list = std::nullopt);

}  // namespace drovale::platform
