#include "backend/platform/picker.hpp"

#include "backend/platform/home.hpp"
#include "backend/platform/process.hpp"
#include "backend/runtime.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"

#include <exception>
#include <memory>
#include <stdexcept>

namespace drovale::platform {

namespace {

constexpr std::string_view kMacScript = R"(POSIX path of (choose folder with prompt "Select project folder:"))";
// The output encoding first: Windows PowerShell writes to a pipe in the console's OEM code page,
// where a folder named in Cyrillic or CJK letters would arrive as "?" or as bytes that are not
// UTF-8. UTF-8 without a byte-order mark, so the path is all the output holds.
constexpr std::string_view kWindowsScript =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$f.Description = 'Select project folder'; $f.RootFolder = 'MyComputer'; "
    "if ($f.ShowDialog() -eq 'OK') { $f.SelectedPath }";

}  // namespace

PickerSystem current_picker_system() {
#if defined(__APPLE__)
  return PickerSystem::darwin;
#elif defined(_WIN32)
  return PickerSystem::windows;
#else
  return PickerSystem::other;
#endif
}

std::vector<PickerCandidate> picker_candidates(PickerSystem system, const std::string& home) {
  switch (system) {
    case PickerSystem::darwin:
      return {{"osascript", {"-e", std::string(kMacScript)}, false, false}};
    case PickerSystem::windows:
      return {{"powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(kWindowsScript)}, false, false}};
    case PickerSystem::other:
      break;
  }
  return {
      {"zenity", {"--file-selection", "--directory", "--title=Select project folder"}, true, true},
      {"kdialog", {"--getexistingdirectory", home}, true, true},
  };
}

PickerOutcome interpret_picker_output(PickerSystem system, int exit_status, std::string_view out) {
  using Kind = PickerOutcome::Kind;
  switch (system) {
    case PickerSystem::darwin: {
      if (exit_status != 0) return {Kind::no_path, {}};
      if (!text::is_valid_utf8(out)) throw std::runtime_error("folder chooser output is not UTF-8");
      std::string path(text::strip(out));
      // The chooser ends folders with "/".
      while (!path.empty() && path.back() == '/') path.pop_back();
      return {Kind::path, path};
    }
    case PickerSystem::windows: {
      if (exit_status != 0) return {Kind::no_path, {}};
      std::string path(text::strip(text::decode_replace(out)));
      // The script prints nothing when the user cancels.
      if (path.empty()) return {Kind::no_path, {}};
      return {Kind::path, path};
    }
    case PickerSystem::other:
      break;
  }
  if (exit_status != 0 || !text::is_valid_utf8(out)) return {Kind::next, {}};
  return {Kind::path, std::string(text::strip(out))};
}

boost::asio::awaitable<std::optional<std::string>> pick_folder_native() {
  const PickerSystem system = current_picker_system();
  const std::vector<PickerCandidate> candidates = picker_candidates(system, expand_user("~"));
  for (const PickerCandidate& c : candidates) {
    if (c.only_if_on_path && !find_program(c.program)) continue;
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult result;
    // A dialog stays open as long as the user likes: it waits on a thread of its own, never
    // on the small pool that database connections share.
    auto job = [argv] { return run_process(argv); };  // named: see runtime.hpp
    if (c.tolerant) {
      // A chooser that cannot be started just hands over to the next one.
      bool started = true;
      try {
        result = co_await runtime::run_on_own_thread(job);
      } catch (const std::exception&) {
        started = false;
      }
      if (!started) continue;
    } else {
      result = co_await runtime::run_on_own_thread(job);  // a start failure ends the request (500)
    }

    PickerOutcome outcome = interpret_picker_output(system, result.exit_code, result.out);
    if (outcome.kind == PickerOutcome::Kind::path) co_return outcome.path;
    if (outcome.kind == PickerOutcome::Kind::no_path) co_return std::nullopt;
  }
  co_return std::nullopt;
}

}  // namespace drovale::platform
