#include "launcher/launcher.hpp"

#include "backend/config.hpp"
#include "backend/demos/importer.hpp"
#include "backend/error_text.hpp"
#include "backend/logging_setup.hpp"
#include "backend/main.hpp"
#include "backend/platform/browser.hpp"
#include "backend/platform/c_file.hpp"
#include "backend/platform/desktop.hpp"
#include "backend/platform/environment.hpp"
#include "backend/platform/folders.hpp"
#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/storage/schema.hpp"
#include "backend/text/integer.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>


#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace drovale::launcher {
namespace fs = std::filesystem;

namespace {

// The launcher's texts are read as integer texts, whose blanks are the ASCII ones: trim the same set.
std::string trim(std::string_view s) { return std::string(text::strip_ascii(s)); }

std::optional<std::int64_t> integer_text(std::string_view s) { return text::parse_integer(s, {.underscores = true}); }

bool in_range(std::int64_t port) { return port >= MIN_PORT && port <= MAX_PORT; }

const std::string kRule(60, '=');

// The dialog script, exactly; \n stays as the two characters of AppleScript's line escape.
const std::string kDialogScript =
    "display dialog \"AI Drovale — первый запуск\\n\\nПриложение будет доступно на http://localhost:7777\\n\\n"
    "Введите номер порта или оставьте значение по умолчанию:\" default answer \"7777\" with title \"AI Drovale\" "
    "buttons {\"Отмена\", \"Запустить\"} default button \"Запустить\"";

}  // namespace

fs::path user_data_dir() { return drovale::platform::user_data_dir(); }
fs::path user_log_dir() { return drovale::platform::user_log_dir(); }

std::optional<std::int64_t> read_saved_port(const fs::path& data_dir) {
  auto path = data_dir / "port";
  std::FILE* f = drovale::platform::open_c_file(path, "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "cannot read " + drovale::platform::path_text(path));
  }
  std::string text;
  char buf[256];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  int err = errno;
  std::fclose(f);
  if (failed) throw std::system_error(err, std::generic_category(), "cannot read " + drovale::platform::path_text(path));
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return integer_text(text);
}

void save_port(const fs::path& data_dir, std::int64_t port) {
  drovale::platform::create_private_directories(data_dir);
  auto path = data_dir / "port";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << port;
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + drovale::platform::path_text(path));
}

std::int64_t ask_port_console(std::istream& in, std::ostream& out) {
  out << "\n" << kRule << "\n  AI Drovale Client — первый запуск\n" << kRule << "\n\n"
      << "  Приложение будет доступно по адресу:\n  http://localhost:" << DEFAULT_PORT << "\n\n"
      << "  Изменить порт? [Enter — оставить " << DEFAULT_PORT << ", или введите номер]: " << std::flush;
  std::string line;
  if (!std::getline(in, line)) line.clear();  // end of input counts as an empty answer
  out << "\n";
  auto answer = trim(line);
  if (answer.empty()) return DEFAULT_PORT;
  if (auto port = integer_text(answer); port && in_range(*port)) return *port;
  out << "  Некорректный порт, используется " << DEFAULT_PORT << ".\n" << std::flush;
  return DEFAULT_PORT;
}

std::int64_t parse_dialog_output(const std::string& output) {
  std::string text = trim(output);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto piece = trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    constexpr std::string_view kPrefix = "text returned:";
    if (piece.rfind(kPrefix, 0) == 0) {
      auto port = integer_text(trim(piece.substr(kPrefix.size())));
      if (!port) return DEFAULT_PORT;
      if (in_range(*port)) return *port;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return DEFAULT_PORT;
}

std::int64_t ask_port(bool packaged) {
  if (packaged && platform::uses_native_event_loop(platform::this_system, packaged)) {
    try {
      auto output = platform::run_port_dialog(kDialogScript, DIALOG_TIMEOUT_SECONDS);
      return output ? parse_dialog_output(*output) : DEFAULT_PORT;
    } catch (...) {
      return DEFAULT_PORT;
    }
  }
  return ask_port_console(std::cin, std::cout);
}

void run_seed(const fs::path& resource_dir, const fs::path& db_path, std::ostream& out) {
  auto seeds = resource_dir / "seeds" / "investigations";
  std::error_code ec;
  if (!fs::is_directory(seeds, ec)) {
    out << "  [!] Seeds directory not found at " << drovale::platform::path_text(seeds) << ", skipping.\n" << std::flush;
    return;
  }
  out << "  Импортирую демо-данные...\n" << std::flush;
  try {
    auto result = drovale::demos::seed(db_path, seeds);
    // A skipped demonstration file is reported on a line of its own; the rest were imported.
    for (const auto& line : result.skipped) out << "  [!] " << line << "\n";
    out << "  Демо-данные импортированы.\n" << std::flush;
  } catch (const std::exception& e) {
    out << "  [!] Не удалось выполнить импорт: " << e.what() << "\n" << std::flush;
  }
}

namespace {

// Sets a variable of this process's environment for the configuration to read; on Windows
// through the wide environment, so a folder name keeps every letter.
void publish(const char* name, const std::string& value) { drovale::platform::set_environment_variable(name, value); }

// Whether a complete HTTP answer is this program's update status: 200 with a JSON object
// holding the versions.
bool is_our_update_status(const std::string& answer) {
  namespace http = boost::beast::http;
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(answer), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done() || parser.get().result_int() != 200) return false;
  boost::json::value body = boost::json::parse(parser.get().body(), ec);
  if (ec || !body.is_object()) return false;
  const auto& o = body.get_object();
  auto* current = o.if_contains("current_version");
  auto* latest = o.if_contains("latest_version");
  return current && current->is_string() && latest && latest->is_string();
}

}  // namespace

PortHolder port_holder(std::int64_t port) {
  if (port < 1 || port > 65535) return PortHolder::none;  // the server's own failure says why
  namespace asio = boost::asio;
  using boost::system::error_code;
  const std::string request = "GET /api/update-status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  // The steps' outcomes outlive the loop, whose pending handlers refer to them.
  bool connect_done = false, connected = false, sent = false, finished = false;
  std::string answer;
  std::array<char, 4096> chunk;

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](error_code ec, std::size_t n) {
      answer.append(chunk.data(), n);
      // The end of the answer, a broken connection or more than any update status holds.
      if (ec || answer.size() >= (2u << 20)) {
        finished = true;
        return;
      }
      read_more();
    });
  };
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(HOST), static_cast<std::uint16_t>(port));
  socket.async_connect(endpoint, [&](error_code ec) {
    connect_done = true;
    if (ec) return;
    connected = true;
    asio::async_write(socket, asio::buffer(request), [&](error_code ec, std::size_t) {
      if (ec) return;
      sent = true;
      read_more();
    });
  });
  // One time limit for the whole exchange; whatever is still pending then is dropped with the loop.
  io.run_for(std::chrono::milliseconds(PROBE_TIMEOUT_MS));

  // Refused, or (Windows retries a refused loopback connection) not accepted in time: nobody listens.
  if (!connect_done || !connected) return PortHolder::none;
  if (!sent || !finished) return PortHolder::other;
  return is_our_update_status(answer) ? PortHolder::this_program : PortHolder::other;
}

std::string port_taken_line(std::int64_t port, const fs::path& port_file, bool first_start) {
  const std::string taken = "  [!] Порт " + std::to_string(port) + " занят другой программой. ";
  if (first_start) return taken + "Запустите программу снова и укажите другой порт.";
  return taken + "Укажите свободный порт в файле " + drovale::platform::path_text(port_file) + " и запустите программу снова.";
}

void start_browser_thread(std::int64_t port) {
  std::thread([port] {
    std::this_thread::sleep_for(std::chrono::seconds(BROWSER_DELAY_SECONDS));
    try {
      platform::open_url("http://localhost:" + std::to_string(port));
    } catch (...) {
      // Opening the browser is a convenience: the address is on the console.
    }
  }).detach();
}

int main() {
  // The console lines are UTF-8 (Russian): the console shows them as such, whatever its code page.
  platform::use_utf8_console();
  // The four variables steer the configuration, which is computed at its first use (init_db).
  const fs::path data_dir = user_data_dir();
  const fs::path log_dir = user_log_dir();
  publish("AI_DROVALE_DATA_DIR", drovale::platform::path_text(data_dir));
  publish("AI_DROVALE_LOG_DIR", drovale::platform::path_text(log_dir));
  try {
    drovale::platform::create_private_directories(data_dir);
    fs::create_directories(log_dir);
    const bool packaged = config::is_packaged();
    const bool native_loop = platform::uses_native_event_loop(platform::this_system, packaged);
    if (native_loop) platform::redirect_output_to_log(drovale::platform::path_text(log_dir));

    const bool first_start = !fs::exists(data_dir / "app.db");
    std::int64_t port = DEFAULT_PORT;
    if (first_start) {
      port = ask_port(packaged);
      save_port(data_dir, port);
    } else {
      auto saved = read_saved_port(data_dir);
      port = saved && *saved != 0 ? *saved : DEFAULT_PORT;
    }
    publish("AI_DROVALE_PORT", std::to_string(port));
    publish("AI_DROVALE_HOST", HOST);

    // Started again while running (the desktop entry clicked twice): show the running one.
    switch (port_holder(port)) {
      case PortHolder::none:
        break;
      case PortHolder::this_program: {
        const std::string url = "http://localhost:" + std::to_string(port);
        std::cout << "  Программа уже запущена: " << url << std::endl;
        try {
          platform::open_url(url);
        } catch (...) {
          // The address is on the console.
        }
        return 0;
      }
      case PortHolder::other:
        std::cerr << port_taken_line(port, data_dir / "port", first_start) << std::endl;
        return 1;
    }

    std::cout << "  Инициализирую базу данных..." << std::endl;
    database::init_db();
    if (first_start) run_seed(config::resource_dir(), data_dir / "app.db", std::cout);

    start_browser_thread(port);
    std::cout << "  Запуск сервера на http://localhost:" << port << " ...\n" << std::endl;

    if (native_loop) {
      // The server thread does not keep the process alive: it ends with the native loop.
      std::thread([port] { run_server(HOST, port); }).detach();
      platform::run_native_event_loop();
      return 0;
    }
    return run_server(HOST, port);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << error_text(e) << std::endl;
    try {
      logging::setup_logging();
      logging::Logger("launcher").error("Start failed: %s", e.what());
    } catch (...) {
      // Without a log the console line is all there is.
    }
    return 1;
  }
}

}  // namespace drovale::launcher
