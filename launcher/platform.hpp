#pragma once
// What the launcher needs from the operating system beyond the standard library: the native
// port dialog, output redirection and the application loop of macOS builds, and opening a URL
// in the default browser. Off macOS the macOS parts are never called.
#include <optional>
#include <string>

namespace drovale::launcher::platform {

// The native first-start dialog (macOS): the command's output, or nothing when it timed out or
// could not run. Ends the process with status 0 when the dialog was cancelled.
std::optional<std::string> run_port_dialog(const std::string& script, int timeout_seconds);

// Sends standard output and standard error to <log_dir>/app.log (appending, line-flushed);
// failures leave the output where it was.
void redirect_output_to_log(const std::string& log_dir);

// Runs the native application event loop on this thread until the application ends (macOS);
// elsewhere returns at once.
void run_native_event_loop();

// Opens a URL in the user's browser: $BROWSER or xdg-open on Linux and other systems, `open`
// on macOS, the shell's start on Windows. Blocks until the opener has been started.
void open_url(const std::string& url);

// Whether this build runs the native application loop (packaged macOS).
bool uses_native_event_loop(bool packaged);

}  // namespace drovale::launcher::platform
