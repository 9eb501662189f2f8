// Launcher steps: the console question, the dialog's answer, the port file, the demonstration
// import's console lines.
#include "backend/error_text.hpp"
#include "backend/platform/browser.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "launcher/launcher.hpp"
#include "tests/support/env.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace drovale::launcher;

namespace {

const std::string kBanner =
    "\n============================================================\n"
    "  AI Drovale Client — первый запуск\n"
    "============================================================\n\n"
    "  Приложение будет доступно по адресу:\n"
    "  http://localhost:7777\n\n"
    "  Изменить порт? [Enter — оставить 7777, или введите номер]: \n";
const std::string kInvalid = "  Некорректный порт, используется 7777.\n";

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drovale-launcher-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path dir_;
};

}  // namespace

TEST(AskPort, ConsoleAnswers) {
  struct Case {
    std::string input;
    std::int64_t port;
    bool invalid;
  };
  const Case cases[] = {
      {"\n", 7777, false},      {"", 7777, false},  // end of input
      {"8080\n", 8080, false},  {"  8080 \n", 8080, false}, {"1024\n", 1024, false}, {"65535\n", 65535, false},
      {"1023\n", 7777, true},   {"65536\n", 7777, true},    {"0\n", 7777, true},     {"-1\n", 7777, true},
      {"80a\n", 7777, true},    {"abc\n", 7777, true},      {"8_080\n", 8080, false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(ask_port_console(in, out), c.port) << c.input;
    EXPECT_EQ(out.str(), kBanner + (c.invalid ? kInvalid : "")) << c.input;
  }
}

TEST(AskPort, DialogOutput) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"button returned:Запустить, text returned:8080\n", 8080},
      {"button returned:Запустить, text returned:", 7777},
      {"button returned:Запустить, text returned:80", 7777},
      {"button returned:Запустить, text returned: 9000 ", 9000},
      {"text returned:abc, text returned:8080", 7777},  // not an integer: the default at once
      {"text returned:80, text returned:8081", 8081},   // out of range: the next piece counts
      {"", 7777},
  };
  for (auto [output, port] : cases) EXPECT_EQ(parse_dialog_output(output), port) << output;
}

TEST_F(TempDir, SavedPortFile) {
  EXPECT_EQ(read_saved_port(dir_), std::nullopt);  // missing
  save_port(dir_ / "new", 8080);
  std::ifstream in(dir_ / "new" / "port", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "8080");  // no line end

  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"8080\n", 8080}, {"0", 0}, {"x", std::nullopt}, {"99999", 99999}, {"\xff\xfe" "80", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    write(dir_ / "port", text);
    EXPECT_EQ(read_saved_port(dir_), port) << text;
  }
  fs::remove(dir_ / "port");
  fs::create_directories(dir_ / "port");  // exists but cannot be read as a file
  EXPECT_THROW(read_saved_port(dir_), std::system_error);
}

TEST_F(TempDir, DemonstrationImportLines) {
  auto db = dir_ / "app.db";
  std::ostringstream out;
  run_seed(dir_, db, out);
  EXPECT_EQ(out.str(), "  [!] Seeds directory not found at " +
                           drovale::platform::path_text(dir_ / "seeds" / "investigations") + ", skipping.\n");

  fs::create_directories(dir_ / "seeds" / "investigations");
  out.str("");
  run_seed(dir_, db, out);
  EXPECT_EQ(out.str(), "  Импортирую демо-данные...\n  [!] Не удалось выполнить импорт: database not found: " +
                           db.string() + "\n");

  // Files the importer skipped are named, and the import still counts as done.
  drovale::database::init_db(db);
  write(dir_ / "seeds" / "investigations" / "a--b--q1.json", "{");
  write(dir_ / "seeds" / "investigations" / "a--b--q2.json",
        R"({"project": {"name": "a/b", "path": "/demo/a/b"}, "chat": {"title": "t"}, "question": "q",
            "answer": {"text": "x", "confidence": "low", "confidence_reasoning": "r",
                       "sources": [{"file_path": "f", "line_numbers": "1", "relevance": "r"}]}})");
  out.str("");
  run_seed(dir_, db, out);
  EXPECT_EQ(out.str(), "  Импортирую демо-данные...\n"
                       "  [!] Skipped demonstration a--b--q1.json: not valid JSON (incomplete JSON at line 1 column 2)\n"
                       "  Демо-данные импортированы.\n");
  drovale::database::Connection c(db);
  EXPECT_EQ(c.query_one("SELECT count(*) FROM chats")->operator[](0).as_int(), 1);
}

namespace {

// One connection on a loopback port: reads the request, then answers `reply` and closes, or
// closes at once (empty reply), or holds the connection without a word (no reply).
class OneShotHolder {
 public:
  explicit OneShotHolder(std::optional<std::string> reply)
      : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}), thread_([this, reply] {
          boost::system::error_code ec;
          boost::asio::ip::tcp::socket s(io_);
          acceptor_.accept(s, ec);
          if (ec) return;
          std::string request;
          boost::asio::read_until(s, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
          if (!reply) {
            char c;
            while (!ec) s.read_some(boost::asio::buffer(&c, 1), ec);  // until the probe gives up
            return;
          }
          boost::asio::write(s, boost::asio::buffer(*reply), ec);
        }) {}
  ~OneShotHolder() { thread_.join(); }
  std::int64_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string http_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

// Who holds the port, as the launcher's probe tells it before the server starts.
TEST(PortHolder, TellsThisProgramFromOthers) {
  {
    // Nobody: a port that was just free.
    std::int64_t free_port = 0;
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
      free_port = a.local_endpoint().port();
    }
    EXPECT_EQ(port_holder(free_port), PortHolder::none);
  }
  struct Case {
    const char* what;
    std::optional<std::string> reply;
    PortHolder holder;
  };
  const Case cases[] = {
      {"this program", http_answer("200 OK", R"({"current_version": "0.10.1", "latest_version": "0.11.0"})"),
       PortHolder::this_program},
      {"another server's JSON", http_answer("200 OK", R"({"status": "ok"})"), PortHolder::other},
      {"404", http_answer("404 Not Found", ""), PortHolder::other},
      {"closes at once", std::string(), PortHolder::other},
      {"never answers", std::nullopt, PortHolder::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneShotHolder holder(c.reply);
    EXPECT_EQ(port_holder(holder.port()), c.holder);
  }
}

TEST(ErrorText, DropsTheLibrarySourceLocationOnly) {
  static constexpr boost::source_location loc = BOOST_CURRENT_LOCATION;
  boost::system::error_code ec;
  // The bind failure as the network library reports it (Winsock's own code on Windows).
  ec.assign(boost::asio::error::address_in_use, boost::system::system_category(), &loc);
#if defined(_WIN32)
  const std::string in_use = ec.message();  // the system's wording, in its language
  ASSERT_FALSE(in_use.empty());
#else
  const std::string in_use = "Address already in use";
#endif
  boost::system::system_error located(ec, "bind");
  ASSERT_NE(std::string(located.what()).find(" at "), std::string::npos);  // what the log keeps
  EXPECT_EQ(drovale::error_text(located), "bind: " + in_use);
  EXPECT_EQ(drovale::error_text(boost::system::system_error(ec)), in_use);
  // Other failures keep their text, brackets and all.
  EXPECT_EQ(drovale::error_text(std::runtime_error("bad [value at 3]")), "bad [value at 3]");
}

#if defined(_WIN32)
// BROWSER on Windows: commands separated by ";" (paths hold ":"), a double-quoted word keeping its
// blanks, "%s" standing for the address; the first command that succeeds ends the list.
TEST_F(TempDir, BrowserCommandsOnWindows) {
  const auto opened = dir_ / "opened.txt", second = dir_ / "second.txt";
  drovale::test::set_env("BROWSER", "drovale-no-such-browser %s;cmd.exe /c \"echo %s>" +
                                        drovale::platform::path_text(opened) + "\";cmd.exe /c \"echo second>" +
                                        drovale::platform::path_text(second) + "\"");
  drovale::platform::open_url("http://localhost:8080");
  drovale::test::unset_env("BROWSER");
  std::ifstream in(opened, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "http://localhost:8080\r\n");
  EXPECT_FALSE(fs::exists(second));
}
#endif
