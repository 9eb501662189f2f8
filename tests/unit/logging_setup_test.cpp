// Logging: line format, level names, placeholders, rotation to the letter, reconfiguration.
#include "backend/config.hpp"
#include "backend/logging/rotating_file.hpp"
#include "backend/logging_setup.hpp"
#include "tests/support/env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace drovale;

namespace {

fs::path log_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("drovale-logging-" + std::to_string(::getpid()));
    fs::remove_all(d);
    test::set_env("AI_DROVALE_LOG_DIR", d);
    return d;
  }();
  return dir;
}

// The file as it is once every line logged so far has been written.
std::string read(const fs::path& p) {
  EXPECT_TRUE(logging::flush());
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Removes the log folder; Windows removes no file that is open, so the log lets go of it first.
void remove_log_dir() {
#if defined(_WIN32)
  logging::detail::close_file();
#endif
  fs::remove_all(log_dir());
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logging::flush());  // nothing of the last test is still on its way
    remove_log_dir();
    logging::set_console_copy(false);
  }
  fs::path file() const { return log_dir() / "app.log"; }
};

}  // namespace

TEST(LogFormat, Placeholders) {
  using logging::format_message, logging::make_arg;
  auto f = [](std::string_view fmt, auto... a) { return format_message(fmt, {make_arg(a)...}); };
  EXPECT_EQ(f("Chat created: id=%s project_id=%s", 3, std::int64_t{7}), "Chat created: id=3 project_id=7");
  EXPECT_EQ(f("ok=%s no=%s", true, false), "ok=True no=False");
  EXPECT_EQ(f("took %.3f s", 1.23456), "took 1.235 s");
  EXPECT_EQ(f("%d lines, %s", 12, std::string("x")), "12 lines, x");
  EXPECT_EQ(f("float %s %s %s", 0.5, 2.0, 1e20), "float 0.5 2.0 1e+20");
  EXPECT_EQ(f("path=%s none=%s", fs::path("/a/b"), std::optional<int>{}), "path=/a/b none=None");
  EXPECT_EQ(f("%r and 100%%", std::string("it's")), "'it\\'s' and 100%");
  EXPECT_EQ(format_message("100% literal without arguments", {}), "100% literal without arguments");
  EXPECT_EQ(f("missing %s %s", 1), "missing 1 %s");
}

TEST(LogLevels, NamesAreCaseInsensitiveAndUnknownIsInfo) {
  const std::pair<const char*, int> cases[] = {
      {"DEBUG", 10}, {"debug", 10}, {"INFO", 20},     {"Warn", 30},    {"WARNING", 30}, {"error", 40},
      {"FATAL", 50}, {"critical", 50}, {"NOTSET", 0}, {"verbose", 20}, {"", 20},
  };
  for (auto [name, level] : cases) EXPECT_EQ(logging::level_from_name(name), level) << name;
}

TEST_F(LoggingTest, LineFormatAndConfiguredLine) {
  logging::setup_logging("debug");
  logging::Logger("backend.main").warning("Application started on http://%s:%s", "127.0.0.1", 7777);
  auto lines = lines_of(file());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO     backend\.logging_setup  Logging configured: level=debug file=.*app\.log)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d WARNING  backend\.main  Application started on http://127\.0\.0\.1:7777)")))
      << lines[1];
}

// Values from outside (a project's name, a path, a service's text) cannot begin a line of their
// own or drive the terminal: line breaks and control characters are written as escapes.
TEST_F(LoggingTest, ValuesCannotForgeALine) {
  logging::setup_logging("INFO");
  logging::Logger l("backend.modules.projects.routes");
  const std::pair<std::string, std::string> cases[] = {
      {"ok\n2026-12-15 17:00:00 ERROR    backend.main  FORGED", "ok\\n2026-12-15 17:00:00 ERROR    backend.main  FORGED"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell\\x07 esc\\x1b[31m del\\x7f"},
      {"sep\u2028par\u2029nel\u0085", "sep\\u2028par\\u2029nel\\u0085"},
      {"caf\u00e9 \u2014 \\path", "caf\u00e9 \u2014 \\path"},  // text and backslashes stay as they are
  };
  for (const auto& [name, written] : cases) l.info("Project created: id=%s name=%s", 1, name);
  l.log_with_trace(logging::ERROR, "kind: one\ntwo\x1b", "crashed: %s", std::string("x\ny"));
  const auto lines = lines_of(file());
  std::vector<std::string> created;
  for (const auto& line : lines)
    if (line.find("Project created") != std::string::npos) created.push_back(line);
  ASSERT_EQ(created.size(), std::size(cases));
  for (std::size_t i = 0; i < created.size(); ++i)
    EXPECT_TRUE(created[i].ends_with("name=" + cases[i].second)) << created[i];
  EXPECT_NE(read(file()).find("crashed: x\\ny\nkind: one\ntwo\\x1b\n"), std::string::npos);
}

TEST_F(LoggingTest, LevelFiltersRecordsAndTracesFollowTheLine) {
  logging::setup_logging("WARNING");
  logging::Logger l("backend.database");
  l.info("dropped");
  l.debug("dropped");
  l.error("kept %s", "x");
  l.log_with_trace(logging::CRITICAL, "Traceback line 1\nline 2\n", "crashed");
  auto text = read(file());
  EXPECT_EQ(text.find("Logging configured"), std::string::npos);  // INFO is below WARNING
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("ERROR    backend.database  kept x\n"), std::string::npos);
  EXPECT_NE(text.find("CRITICAL backend.database  crashed\nTraceback line 1\nline 2\n"), std::string::npos);

  logging::setup_logging("NOTSET");
  l.debug("now passes");
  EXPECT_NE(read(file()).find("DEBUG    backend.database  now passes"), std::string::npos);
}

TEST_F(LoggingTest, HttpAccessLogStaysAtWarning) {
  logging::setup_logging("DEBUG");
  logging::Logger access{std::string(logging::ACCESS_LOGGER)};
  access.info("GET / 200");
  access.warning("slow");
  auto text = read(file());
  EXPECT_EQ(text.find("GET / 200"), std::string::npos);
  EXPECT_NE(text.find("slow"), std::string::npos);
}

TEST_F(LoggingTest, RotationKeepsBackupCountFilesAndRotatesAtTheLimit) {
  logging::Logger l("t");
  // Every record line has the same length: 19 (time) + 1 + 8 + 1 + 1 + 2 + 9 + 1 = 42 characters.
  const std::int64_t line_len = 42;
  // Rotation happens when size + new line >= max_bytes: with 4 lines' room minus nothing, a file
  // holds 3 lines; one byte more, it holds 4.
  for (auto [max_bytes, per_file] : {std::pair{4 * line_len, 3}, std::pair{4 * line_len + 1, 4}}) {
    remove_log_dir();
    logging::setup_logging("WARNING", max_bytes, 3);  // the configured line itself is filtered out
    for (int i = 0; i < 40; ++i) l.error("line %04d", i);
    ASSERT_TRUE(logging::flush());
    EXPECT_TRUE(fs::exists(log_dir() / "app.log.3"));
    EXPECT_FALSE(fs::exists(log_dir() / "app.log.4"));
    auto newest = lines_of(log_dir() / "app.log.1");
    ASSERT_EQ(static_cast<int>(newest.size()), per_file) << max_bytes;
    EXPECT_EQ(newest.front().size(), static_cast<std::size_t>(line_len - 1));
    // The current file ends with the last record; the backups continue the sequence backwards.
    EXPECT_NE(read(file()).find("line 0039"), std::string::npos);
    int last_in_backup = std::stoi(newest.back().substr(newest.back().size() - 4));
    int first_in_current = std::stoi(lines_of(file()).front().substr(newest.back().size() - 4));
    EXPECT_EQ(last_in_backup + 1, first_in_current);
  }
}

TEST_F(LoggingTest, ZeroLimitsNeverRotate) {
  for (auto [max_bytes, backups] : {std::pair<std::int64_t, std::int64_t>{0, 3}, {100, 0}}) {
    remove_log_dir();
    logging::setup_logging("INFO", max_bytes, backups);
    for (int i = 0; i < 20; ++i) logging::Logger("t").info("line %d", i);
    ASSERT_TRUE(logging::flush());
    EXPECT_FALSE(fs::exists(log_dir() / "app.log.1"));
    EXPECT_EQ(lines_of(file()).size(), 21u);
  }
}

TEST_F(LoggingTest, ReconfiguringTwiceWritesEachLineOnce) {
  logging::set_console_copy(std::nullopt);  // a development run: the console copy is on
  ::testing::internal::CaptureStderr();
  logging::setup_logging();
  logging::reconfigure_logging("INFO", 10485760, 5);
  logging::reconfigure_logging("INFO", 10485760, 5);
  logging::Logger("backend.main").info("once");
  auto err = ::testing::internal::GetCapturedStderr();
  auto text = read(file());
  auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(text, "once"), 1u);
  EXPECT_EQ(count(text, "Logging configured"), 3u);
  EXPECT_EQ(count(err, "once"), 1u);
  EXPECT_EQ(count(err, "INFO     backend.logging_setup  Logging configured: level=INFO"), 3u);
}

TEST_F(LoggingTest, UnopenableFileThrowsAndLeavesNoHandler) {
  logging::setup_logging();
  ASSERT_TRUE(logging::flush());
#if defined(_WIN32)
  logging::detail::close_file();
#endif
  fs::remove(file());
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_THROW(logging::setup_logging(), std::exception);
  logging::Logger("t").error("nowhere");  // no handler: must not crash
  fs::remove_all(file());
}

// Rotation renames only the backups that exist, so a huge backup count costs nothing more.
TEST_F(LoggingTest, HugeBackupCountRotatesOnlyWhatExists) {
  logging::setup_logging("WARNING", 1, INT64_MAX);
  logging::Logger l("t");
  for (int i = 0; i < 4; ++i) l.error("line %04d", i);
  EXPECT_NE(read(file()).find("line 0003"), std::string::npos);
  EXPECT_NE(read(log_dir() / "app.log.1").find("line 0002"), std::string::npos);
  EXPECT_NE(read(log_dir() / "app.log.3").find("line 0000"), std::string::npos);
}

// The thread that logs only queues: a rotation runs on the log's own thread, and a rotation that
// hangs holds neither the caller nor the lines logged meanwhile, which all reach the right files.
TEST_F(LoggingTest, RotationRunsOnTheWriterThreadWithoutHoldingTheCaller) {
  logging::setup_logging("WARNING", 100, 10);  // room for every line: none is rotated away
  logging::Logger l("t");
  l.error("first %s", std::string(40, 'a'));
  ASSERT_TRUE(logging::flush());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> rotations = 0;
  std::thread::id rotated_on;
  std::atomic<bool> timed_out = false;
  logging::detail::set_rotation_hook([&] {
    if (rotations++ > 0) return;
    rotated_on = std::this_thread::get_id();
    // Bounded, so that a log that still rotated on the caller would fail here, not hang.
    if (released.wait_for(std::chrono::seconds(20)) != std::future_status::ready) timed_out = true;
  });
  l.error("second %s", std::string(40, 'b'));  // reaches the limit: the rotation hangs
  for (int i = 0; i < 5; ++i) l.error("more %d", i);
  release.set_value();  // only reached when the calls above returned
  ASSERT_TRUE(logging::flush());
  logging::detail::set_rotation_hook(nullptr);

  EXPECT_FALSE(timed_out);
  EXPECT_GE(rotations.load(), 1);
  EXPECT_NE(rotated_on, std::this_thread::get_id());
  std::string all;  // oldest first
  for (int n = 10; n >= 1; --n) all += read(log_dir() / ("app.log." + std::to_string(n)));
  all += read(file());
  std::size_t at = all.find("first aaa");
  for (std::string next : {"second bbb", "more 0", "more 1", "more 2", "more 3", "more 4"})
    if (at != std::string::npos) at = all.find(next, at);
  EXPECT_NE(at, std::string::npos) << all;  // every line, in order
  EXPECT_TRUE(fs::exists(log_dir() / "app.log.1"));
}
