// The real ai-drovale launcher: first start with the console question answered on stdin, the
// port file, the console lines, the server on the chosen port, SIGTERM; then a later start.
// A second start while one runs, a port that something else holds, and the server's own
// bind failure as a person reads it.
#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/env.hpp"
#include "tests/support/launcher_process.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace t = drovale::testing;
using drovale::platform::path_text;
using t::read_file;

namespace {

// The launcher of the build, its resources in <root>/resources.
struct Launcher : t::LauncherProcess {
  Launcher(const fs::path& root, const std::string& input)
      : t::LauncherProcess(root, input, {.base_dir = root / "resources"}) {}
};

}  // namespace

TEST(LauncherRun, FirstStartThenLaterStart) {
  auto root = t::make_temp_dir("drovale-launcher-");
  fs::create_directories(root / "resources");
  const auto port = t::free_port();
  const auto data_dir = t::launcher_data_dir(root / "home");
  const std::string seeds = path_text(root / "resources" / "seeds" / "investigations");
  const std::string start_lines = "  Запуск сервера на http://localhost:" + std::to_string(port) + " ...\n\n";
  {
    Launcher first(root, " " + std::to_string(port) + " \n");
    ASSERT_TRUE(first.wait_ready(port)) << first.out() << first.err();
    EXPECT_EQ(first.out(),
              "\n============================================================\n"
              "  AI Drovale Client — первый запуск\n"
              "============================================================\n\n"
              "  Приложение будет доступно по адресу:\n"
              "  http://localhost:7777\n\n"
              "  Изменить порт? [Enter — оставить 7777, или введите номер]: \n"
              "  Инициализирую базу данных...\n"
              "  [!] Seeds directory not found at " + seeds + ", skipping.\n" + start_lines);
    EXPECT_EQ(read_file(data_dir / "port"), std::to_string(port));
    EXPECT_TRUE(fs::exists(data_dir / "app.db"));
#if !defined(_WIN32)
    // (On Windows privacy is an access list, which the folders' own test checks.)
    EXPECT_EQ(fs::status(data_dir).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    EXPECT_EQ(first.stop(), 0);
    // Read after the exit, by which the log's own thread has written every line.
    auto log = read_file(t::launcher_log_dir(root / "home") / "app.log");
    EXPECT_NE(log.find("Application started on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
  }
  {
    Launcher later(root, "");  // no question: stdin is not read
    ASSERT_TRUE(later.wait_ready(port)) << later.out() << later.err();
    EXPECT_EQ(later.out(), "  Инициализирую базу данных...\n" + start_lines);
    EXPECT_EQ(later.stop(), 0);
  }
  fs::remove_all(root);
}

namespace {

// Holds a loopback port as another program would: each connection gets `reply` (when given)
// and is closed, or is held open without a word.
class PortSquatter {
 public:
  PortSquatter(std::uint16_t port, std::optional<std::string> reply) : reply_(std::move(reply)) {
    boost::system::error_code ec;
    acceptor_.open(tcp::v4(), ec);
#if !defined(_WIN32)
    // Not handed on to the launcher started meanwhile. (Windows' SO_REUSEADDR would let another
    // program take the port over, so it is set on Linux only, for a quick rebind.)
    ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor_.listen(8, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) throw std::runtime_error("cannot hold the port: " + ec.message());
    thread_ = std::thread([this] {
      while (!stop_) {
        boost::system::error_code ec;
        tcp::socket c(ioc_);
        acceptor_.accept(c, ec);
        if (ec) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        if (!reply_) {
          held_.push_back(std::move(c));
          continue;
        }
        // The request (if one comes within 10 s), then the reply, then the end.
        c.non_blocking(true, ec);
        char buf[4096];
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < end;) {
          c.read_some(asio::buffer(buf), ec);
          if (ec != asio::error::would_block) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        c.non_blocking(false, ec);
        asio::write(c, asio::buffer(*reply_), ec);
        c.close(ec);
      }
    });
  }
  ~PortSquatter() {
    stop_ = true;
    thread_.join();
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::optional<std::string> reply_;
  std::atomic<bool> stop_{false};
  std::vector<tcp::socket> held_;
  std::thread thread_;
};

// A BROWSER command that writes the address it was given into `file`.
std::string recording_browser(const fs::path& root, const fs::path& file) {
#if defined(_WIN32)
  // A program of the build, each path quoted as one word of the entry; with its drive, since the
  // launcher runs in another folder (under Wine the build's path names no drive).
  return "\"" + path_text(fs::absolute(drovale::test::build_program("drovale-record-url"))) + "\" \"" + path_text(file) +
         "\" %s";
#else
  auto script = root / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << file.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
#endif
}

}  // namespace

TEST(LauncherRun, SecondStartShowsTheRunningOne) {
  auto root = t::make_temp_dir("drovale-launcher-");
  fs::create_directories(root / "resources");
  const auto port = t::free_port();
  Launcher first(root, std::to_string(port) + "\n");
  ASSERT_TRUE(first.wait_ready(port)) << first.out() << first.err();

  // The same user starts it again, from elsewhere: the browser opens at the running one.
  const auto again = root / "again";
  fs::create_directories(again);
  const auto opened = again / "opened";
  t::LauncherProcess second(again, "", {.base_dir = root / "resources",
                                        .env = {{"BROWSER", recording_browser(again, opened)}},
                                        .home = root / "home"});
  EXPECT_EQ(second.wait_exit(), 0) << second.out() << second.err();
  EXPECT_EQ(second.out(), "  Программа уже запущена: http://localhost:" + std::to_string(port) + "\n");
  EXPECT_EQ(second.err(), "");
  EXPECT_EQ(read_file(opened), "http://localhost:" + std::to_string(port));
  // The running one goes on.
  EXPECT_EQ(t::http_request(port, "GET", "/api/update-status").status, 200);
  EXPECT_EQ(first.stop(), 0);
  fs::remove_all(root);
}

TEST(LauncherRun, PortHeldBySomethingElseIsOnePlainLine) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> holders = {
      {"another web server", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
                             "{\"status\": \"ok\"}"},
      {"a server that answers 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"a program that never answers", std::nullopt},
  };
  for (const auto& [what, reply] : holders) {
    SCOPED_TRACE(what);
    auto root = t::make_temp_dir("drovale-launcher-");
    fs::create_directories(root / "resources");
    const auto data_dir = t::launcher_data_dir(root / "home");
    fs::create_directories(data_dir);
    const auto port = t::free_port();
    std::ofstream(data_dir / "port") << port;
    std::ofstream(data_dir / "app.db").close();  // not a first start
    PortSquatter squatter(port, reply);
    Launcher launcher(root, "");
    auto status = launcher.wait_exit();
    ASSERT_TRUE(status) << launcher.out() << launcher.err();
    EXPECT_NE(*status, 0);
    EXPECT_EQ(launcher.err(), "  [!] Порт " + std::to_string(port) +
                                  " занят другой программой. Укажите свободный порт в файле " +
                                  path_text(data_dir / "port") + " и запустите программу снова.\n");
    EXPECT_EQ(launcher.out(), "");
    EXPECT_EQ(fs::file_size(data_dir / "app.db"), 0u);  // the database is not touched
    fs::remove_all(root);
  }
}

// On a first start the port file is written again by the next start's question, so the line
// sends the person to that question rather than to the file.
TEST(LauncherRun, PortHeldOnAFirstStartSendsToTheQuestion) {
  auto root = t::make_temp_dir("drovale-launcher-");
  fs::create_directories(root / "resources");
  const auto data_dir = t::launcher_data_dir(root / "home");
  const auto port = t::free_port();
  PortSquatter squatter(port, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  Launcher launcher(root, std::to_string(port) + "\n");
  auto status = launcher.wait_exit();
  ASSERT_TRUE(status) << launcher.out() << launcher.err();
  EXPECT_NE(*status, 0);
  EXPECT_EQ(launcher.err(), "  [!] Порт " + std::to_string(port) +
                                " занят другой программой. Запустите программу снова и укажите другой порт.\n");
  EXPECT_FALSE(fs::exists(data_dir / "app.db"));  // so the next start asks again
  fs::remove_all(root);
}

TEST(ServerRun, BindFailureLineCarriesNoSourceLocation) {
  auto root = t::make_temp_dir("drovale-server-");
  const auto port = t::free_port();
  PortSquatter squatter(port, std::nullopt);
  drovale::platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + path_text(root),
                                         "AI_DROVALE_DATA_DIR=" + path_text(root / "data"),
                                         "AI_DROVALE_LOG_DIR=" + path_text(root / "logs"),
                                         "AI_DROVALE_PORT=" + std::to_string(port),
                                         "AI_DROVALE_BASE_DIR=" + path_text(root)};
#if defined(_WIN32)
  // Without it Winsock finds none of its providers.
  options.env->push_back("SystemRoot=" + t::current_environment()["SystemRoot"]);
#endif
  auto r = drovale::platform::run_process({path_text(drovale::test::build_program("ai-drovale-server"))}, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The line for a person ends with the system's error text (a development run also copies
  // the log lines, with their detail, to standard error).
  const boost::system::error_code in_use = boost::asio::error::address_in_use;  // "Address already in use", 98 on Linux
  const std::string line = "\nERROR:    could not bind on 127.0.0.1:" + std::to_string(port) + ": ";
  auto at = r.err.find(line);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string rest = r.err.substr(at + line.size(), r.err.find('\n', at + 1) - at - line.size());
  if (rest.ends_with('\r')) rest.pop_back();  // a Windows console line
  EXPECT_EQ(rest, "bind: " + in_use.message());
  // The log keeps the whole detail.
  EXPECT_NE(read_file(root / "logs" / "app.log").find(in_use.message() + " [system:" + std::to_string(in_use.value()) + " at "),
            std::string::npos);
  fs::remove_all(root);
}
