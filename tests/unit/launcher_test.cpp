// Launcher steps: the console question, the dialog's answer, the port file, the demonstration
// import's console lines.
#include "backend/database.hpp"
#include "backend/error_text.hpp"
#include "launcher/launcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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
  EXPECT_EQ(out.str(), "  [!] Seeds directory not found at " + (dir_ / "seeds" / "investigations").string() + ", skipping.\n");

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

TEST(ErrorText, DropsTheLibrarySourceLocationOnly) {
  static constexpr boost::source_location loc = BOOST_CURRENT_LOCATION;
  boost::system::error_code ec;
  ec.assign(EADDRINUSE, boost::system::system_category(), &loc);
  boost::system::system_error located(ec, "bind");
  ASSERT_NE(std::string(located.what()).find(" at "), std::string::npos);  // what the log keeps
  EXPECT_EQ(drovale::error_text(located), "bind: Address already in use");
  EXPECT_EQ(drovale::error_text(boost::system::system_error(ec)), "Address already in use");
  // Other failures keep their text, brackets and all.
  EXPECT_EQ(drovale::error_text(std::runtime_error("bad [value at 3]")), "bad [value at 3]");
}
