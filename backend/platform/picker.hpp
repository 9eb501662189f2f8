#pragma once
// The operating system's own folder chooser, run as a child program (never through a shell).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::platform {

enum class PickerSystem { darwin, windows, other };

// The system this build runs on.
PickerSystem current_picker_system();

struct PickerCandidate {
  std::string program;  // looked up on PATH
  std::vector<std::string> args;
  bool only_if_on_path = false;  // tried only when found on PATH; otherwise a start failure is an error
  bool tolerant = false;         // any failure (start, exit status, bad output) moves on to the next
};

// The choosers to try, in order; `home` is the current user's home folder (for kdialog).
std::vector<PickerCandidate> picker_candidates(PickerSystem system, const std::string& home);

// What one chooser's run means: a chosen path, "no path" (stop), or "try the next one".
struct PickerOutcome {
  enum class Kind { path, no_path, next } kind = Kind::no_path;
  std::string path;
};

// Reads a finished chooser's exit status and standard output by the rules of its system.
// Throws std::runtime_error on macOS output that is not UTF-8 (there it is not forgiven).
PickerOutcome interpret_picker_output(PickerSystem system, int exit_status, std::string_view out);

// Shows the chooser and waits for it on the worker pool, so the event loop serves other
// requests meanwhile; no time limit (the user decides). Nothing when no path was chosen.
boost::asio::awaitable<std::optional<std::string>> pick_folder_native();

}  // namespace drovale::platform
