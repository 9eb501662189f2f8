// The real ai-drovale launcher: first start with the console question answered on stdin, the
// port file, the console lines, the server on the chosen port, SIGTERM; then a later start.
#include "tests/support/launcher_process.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace t = drovale::testing;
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
  const auto data_dir = root / "home" / ".local" / "share" / "ai-drovale";
  const std::string seeds = (root / "resources" / "seeds" / "investigations").string();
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
    EXPECT_EQ(fs::status(data_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    auto log = read_file(root / "home" / ".local" / "state" / "ai-drovale" / "logs" / "app.log");
    EXPECT_NE(log.find("Application started on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(first.stop(), 0);
  }
  {
    Launcher later(root, "");  // no question: stdin is not read
    ASSERT_TRUE(later.wait_ready(port)) << later.out() << later.err();
    EXPECT_EQ(later.out(), "  Инициализирую базу данных...\n" + start_lines);
    EXPECT_EQ(later.stop(), 0);
  }
  fs::remove_all(root);
}
