// Windows: the console's stop events (Ctrl+C, Ctrl+Break, the console closed) end the server, and
// the launcher running it, as SIGINT does on Linux: the shutdown line in the log, exit status 0.
//
// Each program is started in a process group of its own. Ctrl+Break goes through
// GenerateConsoleCtrlEvent when this process has a console to send it on; otherwise, and for the
// other events (which that call cannot aim at one process), the event is delivered the way the
// console host delivers it: a thread started in the target at kernelbase's CtrlRoutine.
// kernelbase lies at the same address in every process of a session. Wine has no console host
// that sends events, so there this second way is the one that runs.
#include "backend/config.hpp"
#include "backend/platform/command_line.hpp"
#include "backend/platform/folders.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/platform/wide.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "tests/support/env.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using drovale::platform::path_text;

namespace {

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own under the temporary directory, removed at the end.
struct TempRoot {
  TempRoot() {
    std::random_device random;
    path = fs::temp_directory_path() / ("drovale-stop-" + std::to_string(random()));
    fs::create_directories(path);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A program started in a new process group, with this process's environment and no handles of ours.
class Child {
 public:
  explicit Child(const fs::path& program) {
    std::wstring command_line = drovale::platform::to_wide(drovale::platform::windows_command_line({path_text(program)}));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &info_))
      throw std::runtime_error("cannot start " + path_text(program) + ": error " + std::to_string(GetLastError()));
    CloseHandle(info_.hThread);
  }
  ~Child() {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hProcess);
  }

  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

  // Delivers a console event; whether it was sent.
  bool send(DWORD event) {
    if (event == CTRL_BREAK_EVENT && GenerateConsoleCtrlEvent(event, info_.dwProcessId)) return true;
    auto routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    if (routine == nullptr) return false;
    HANDLE thread = CreateRemoteThread(info_.hProcess, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                       reinterpret_cast<void*>(static_cast<DWORD_PTR>(event)), 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
  }

  // The exit status once the program has ended within `timeout`, else nothing.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
};

// Waits (bounded) until the program accepts connections on `port`.
bool wait_accepting(const Child& child, std::uint16_t port) {
  for (int i = 0; i < 1200 && child.running(); ++i) {  // 120 s: Wine on a loaded machine starts slowly
    if (accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A database made ready beforehand, whose update check stays on loopback (nothing answers there).
void prepare_database(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  drovale::database::init_db(data_dir / "app.db");
  drovale::database::Connection conn(data_dir / "app.db");
  conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
               {"drovale_server_url", "\"http://127.0.0.1:9/public/investigations\""});
  conn.commit();
}

struct EventCase {
  DWORD event;
  const char* name;
};

const EventCase kEvents[] = {
    {CTRL_C_EVENT, "Ctrl+C"},
    {CTRL_BREAK_EVENT, "Ctrl+Break"},
    {CTRL_CLOSE_EVENT, "console closed"},
};

// Sends the event to a program that serves on `port`, and checks it ended as after SIGINT.
void expect_clean_stop(Child& child, std::uint16_t port, DWORD event, const fs::path& log_file) {
  ASSERT_TRUE(wait_accepting(child, port)) << read_text(log_file);
  ASSERT_TRUE(child.send(event)) << "error " << GetLastError();
  const auto code = child.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << "still running; log:\n" << read_text(log_file);
  EXPECT_EQ(*code, 0u);
  const std::string log = read_text(log_file);
  const auto started = log.find("Application started on http://127.0.0.1:" + std::to_string(port));
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_NE(log.find("Application shutting down", started), std::string::npos) << log;
  EXPECT_FALSE(accepts(port));
}

}  // namespace

TEST(ServerStop, ConsoleEventsEndTheServerAsSigintDoes) {
  for (const auto& c : kEvents) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const auto port = free_port();
    prepare_database(root.path / "data");
    drovale::test::set_env("AI_DROVALE_DATA_DIR", root.path / "data");
    drovale::test::set_env("AI_DROVALE_LOG_DIR", root.path / "logs");
    drovale::test::set_env("AI_DROVALE_PORT", std::to_string(port));
    drovale::test::set_env("AI_DROVALE_HOST", "127.0.0.1");
    Child server(drovale::test::build_program("ai-drovale-server"));
    expect_clean_stop(server, port, c.event, root.path / "logs" / "app.log");
  }
  for (const char* name : {"AI_DROVALE_DATA_DIR", "AI_DROVALE_LOG_DIR", "AI_DROVALE_PORT", "AI_DROVALE_HOST"})
    drovale::test::unset_env(name);
}

// The launcher runs the same server in its own process: a later start (database and port file
// in place, so no question) stops the same way.
TEST(ServerStop, ConsoleEventsEndTheLauncher) {
  for (const auto& c : kEvents) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const auto port = free_port();
    drovale::test::set_env("APPDATA", root.path / "roaming");
    drovale::test::set_env("LOCALAPPDATA", root.path / "local");
    drovale::test::set_env("BROWSER", "drovale-no-such-browser");  // opens nothing
    const auto folders = drovale::platform::user_folders(
        drovale::platform::Os::windows,
        [](const char* name) {
          auto value = drovale::config::env(name);
          return value && !value->empty() ? value : std::nullopt;
        },
        root.path);
    prepare_database(folders.data_dir);
    std::ofstream(folders.data_dir / "port", std::ios::binary) << port;
    Child launcher(drovale::test::build_program("ai-drovale"));
    expect_clean_stop(launcher, port, c.event, folders.log_dir / "app.log");
  }
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "BROWSER"}) drovale::test::unset_env(name);
}
