#pragma once
// What the desktop start needs from the system beyond the server: the native application loop
// of packaged macOS runs (with its output in the log and its first-start question in a dialog),
// and a console that shows UTF-8 text. Which runs use the native loop is a plain rule of the
// system; the loop itself exists on macOS only and returns at once elsewhere.
#include "backend/platform/system.hpp"

#include <optional>
#include <string>

namespace drovale::platform {

// Whether a run uses the native application loop: a packaged run on macOS. Such a run asks the
// first-start question in a native dialog and sends its output to the log.
bool uses_native_event_loop(System system, bool packaged);

// The native first-start dialog (an osascript `script`): the command's output, or nothing when
// it timed out or could not run. Ends the process with status 0 when the dialog was cancelled.
std::optional<std::string> run_port_dialog(const std::string& script, int timeout_seconds);

// Sends standard output and standard error to <log_dir>/app.log (appending, line-flushed);
// failures leave the output where it was. Nothing on Windows.
void redirect_output_to_log(const std::string& log_dir);

// Runs the native application event loop on this thread until the application ends (macOS);
// elsewhere returns at once.
void run_native_event_loop();

// Windows: the console shows this program's UTF-8 lines as such, whatever its code page, and a
// console the program was started from gets its own code page back at exit. Elsewhere nothing.
void use_utf8_console();

}  // namespace drovale::platform
