#pragma once
// The launcher's steps: per-user folders, the port (first-start question or saved port file),
// the demonstration import and the browser. main.cpp strings them together.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace drovale::launcher {

inline constexpr std::int64_t DEFAULT_PORT = 7777;
inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int BROWSER_DELAY_SECONDS = 2;
inline constexpr int DIALOG_TIMEOUT_SECONDS = 60;
inline constexpr std::int64_t MIN_PORT = 1024, MAX_PORT = 65535;

std::filesystem::path user_data_dir();
std::filesystem::path user_log_dir();

// The port file's number (unchecked range), or nothing when the file is missing, not an
// integer or not UTF-8. Throws std::system_error when the file exists but cannot be read.
std::optional<std::int64_t> read_saved_port(const std::filesystem::path& data_dir);
// Creates the data folder if needed and writes the port as decimal digits, no line end.
void save_port(const std::filesystem::path& data_dir, std::int64_t port);

// The console question: prints the first-start banner and prompt on `out`, reads one line.
std::int64_t ask_port_console(std::istream& in, std::ostream& out);
// The port a confirmed dialog's output names (7777 when none does).
std::int64_t parse_dialog_output(const std::string& output);
// The first-start question: the native dialog in a packaged macOS run, else the console.
std::int64_t ask_port(bool packaged);

// The demonstration import of the resource directory's seeds folder into the database.
// Prints its lines on `out`; never throws.
void run_seed(const std::filesystem::path& resource_dir, const std::filesystem::path& db_path, std::ostream& out);

// Who answers on 127.0.0.1:<port> before the server starts: nobody, this program (its
// update-status route answers as ours), or something else. Bounded by PROBE_TIMEOUT_MS.
enum class PortHolder { none, this_program, other };
inline constexpr int PROBE_TIMEOUT_MS = 3000;
PortHolder port_holder(std::int64_t port);
// The plain line for a port that something else holds: on a later start it names the port file
// to edit; on a first start the next start asks again (and writes that file), so it says so.
std::string port_taken_line(std::int64_t port, const std::filesystem::path& port_file, bool first_start);

// Starts a detached thread that opens http://localhost:<port> after the delay.
void start_browser_thread(std::int64_t port);

// The whole start sequence; the process exit status.
int main();

}  // namespace drovale::launcher
