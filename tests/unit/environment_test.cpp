// The process environment as UTF-8, the C library's streams and times by path, and the error
// number each system reports for a name too long.
#include "backend/platform/c_file.hpp"
#include "backend/platform/environment.hpp"
#include "backend/platform/system.hpp"
#include "backend/platform/utf8_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace platform = drovale::platform;

// Each host gives the same answer after an empty set, whether its environment can hold an empty
// value or not.
TEST(Environment, KeepsEveryLetterBothWays) {
  platform::set_environment_variable("DROVALE_ENV_TEST", "Проект 项目");
  EXPECT_EQ(platform::environment_variable("DROVALE_ENV_TEST"), "Проект 项目");
  platform::set_environment_variable("DROVALE_ENV_TEST", "");
  EXPECT_EQ(platform::environment_variable("DROVALE_ENV_TEST"), std::nullopt);  // empty counts as unset
  EXPECT_EQ(platform::environment_variable("DROVALE_ENV_TEST_NEVER_SET"), std::nullopt);
}

TEST(Environment, WithoutLeavesOutOnlyThatVariable) {
  platform::set_environment_variable("DROVALE_ENV_DROP", "x");
  platform::set_environment_variable("DROVALE_ENV_DROP_NOT", "кот");
  const auto env = platform::environment_without("DROVALE_ENV_DROP");
  // Entries are whole NAME=value strings, so a lookup has to match name and value together.
  const auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_FALSE(has("DROVALE_ENV_DROP=x"));
  EXPECT_TRUE(has("DROVALE_ENV_DROP_NOT=кот"));  // a longer name is another variable
  // On POSIX the lower-case name matches nothing and the entry stays. On Windows it is the same
  // variable and goes.
  const auto lower = platform::environment_without("drovale_env_drop");
  const bool dropped = std::find(lower.begin(), lower.end(), "DROVALE_ENV_DROP=x") == lower.end();
  EXPECT_EQ(dropped, platform::this_system == platform::System::windows);  // names without case there only
}

TEST(NameTooLongError, EachSystemsNumber) {
  // The numbers are written out because the errno macros only describe the host, while the system
  // is an argument here and any host can check all three.
  EXPECT_EQ(platform::name_too_long_error(platform::System::other), 36);
  EXPECT_EQ(platform::name_too_long_error(platform::System::macos), 63);
  EXPECT_EQ(platform::name_too_long_error(platform::System::windows), 206);
#if !defined(_WIN32)
  EXPECT_EQ(platform::name_too_long_error(platform::this_system), ENAMETOOLONG);
#endif
}

TEST(CFile, OpensByUtf8PathAndTellsTheSize) {
  const fs::path dir = fs::temp_directory_path() / "drovale-c-file-test";
  // Mode "ab" keeps old content, so a file left by a broken run would spoil the expected size of
  // 0.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / platform::utf8_path("журнал.log");
  std::FILE* f = platform::open_c_file(path, "ab");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform::c_file_size(f), 0);
  std::fputs("12345", f);
  std::fclose(f);
  f = platform::open_c_file(path, "ab");
  ASSERT_NE(f, nullptr);
  // Nothing was written through this handle, so the 5 is what the first one left on disk.
  EXPECT_EQ(platform::c_file_size(f), 5);
  std::fclose(f);
  // Cleared first, so that ENOENT can only come from the failed open.
  errno = 0;
  EXPECT_EQ(platform::open_c_file(dir / "missing" / "x", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  const std::uint64_t before = platform::file_identity(path);
  EXPECT_NE(before, 0u);
  EXPECT_EQ(platform::file_identity(path), before);
  // A missing file gives 1 under Windows, so there a non-zero identity alone does not prove that
  // the file exists.
  EXPECT_EQ(platform::file_identity(dir / "missing"), platform::this_system == platform::System::windows ? 1u : 0u);
  fs::remove_all(dir);
}

TEST(LocalTime, IsTheCalendarOfTheTimeZone) {
  const std::time_t now = std::time(nullptr);
  const std::tm tm = platform::local_time(now);
  // tm_year counts from 1900, so 120 means 2020.
  EXPECT_GE(tm.tm_year, 120);
  // mktime normalises the struct it is given, hence a copy. The round trip also needs the right
  // tm_isdst, or an hour would be lost in summer.
  std::tm copy = tm;
  EXPECT_EQ(std::mktime(&copy), now);  // back to the same instant
  EXPECT_GT(platform::process_id(), 0);
}
