// Configuration: the comment rule, integer texts, precedence of the sources, per-user folders.
#include "backend/config.hpp"
#include "backend/platform/folders.hpp"
#include "tests/support/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace drovale;

namespace {

// A resource directory of the test's own, with the given configuration text (or none).
class ConfigTest : public ::testing::Test {
 protected:
  // Process id and test name together give each test a folder of its own, so test processes
  // running side by side do not share one.
  void SetUp() override {
    // Non-ASCII letters: the folder comes through the environment and must arrive whole.
    base_ = fs::temp_directory_path() / platform::utf8_path("drovale-config-конфиг-" + std::to_string(::getpid()) + "-" +
                                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that broke off may have left a folder of the same name, and its default.jsonc would be
    // read as this test's.
    fs::remove_all(base_);
    // Only the folder is made. Until write_config is called there is no default.jsonc, which is
    // the state DefaultsWithoutAFile relies on.
    fs::create_directories(base_ / "config");
    test::set_env("AI_DROVALE_BASE_DIR", base_);
    // These variables win over the file and the defaults. One set in the developer's shell, or
    // left by an earlier test in the same process, would decide the result.
    for (const char* v : {"AI_DROVALE_DATA_DIR", "AI_DROVALE_LOG_DIR", "AI_DROVALE_PORT", "AI_DROVALE_HOST"})
      test::unset_env(v);
  }
  // The environment is left as the test set it; the next SetUp puts it right for this fixture.
  void TearDown() override { fs::remove_all(base_); }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // compute() reads it. A second call replaces the earlier text.
  void write_config(const std::string& text) { std::ofstream(base_ / "config" / "default.jsonc") << text; }

  fs::path base_;
};

}  // namespace

TEST(ConfigText, LineCommentsAreCutOutsideStringsUpToTheLineFeed) {
  // The line feeds and the blank before the comment stay, so the text keeps its number of lines.
  EXPECT_EQ(config::strip_line_comments("{\"a\": 1} // note\n// whole line\n"), "{\"a\": 1} \n\n");
  EXPECT_EQ(config::strip_line_comments("a // at end"), "a ");
  EXPECT_EQ(config::strip_line_comments("no comment / here"), "no comment / here");
  // Strings keep their "//", escaped quotes included; quotes inside a comment open nothing.
  EXPECT_EQ(config::strip_line_comments("{\"u\": \"https://x\"} // see \"this\n"), "{\"u\": \"https://x\"} \n");
  // The escaped quote does not end the string, so the first "//" still lies inside it and stays;
  // the one after the bracket is cut.
  EXPECT_EQ(config::strip_line_comments("[\"a\\\"//b\", 1] // c"), "[\"a\\\"//b\", 1] ");
  // If the lone quote in the comment opened a string, the next line's first quote would close it,
  // and the "//" after that would be cut as a comment.
  EXPECT_EQ(config::strip_line_comments("// it's \"odd\n[\"//\"]"), "\n[\"//\"]");
}

TEST_F(ConfigTest, DefaultsWithoutAFile) {
  auto c = config::compute();
  EXPECT_EQ(c.BASE_DIR, base_);
  EXPECT_EQ(c.FRONTEND_DIST, base_ / "frontend" / "dist");
  EXPECT_EQ(c.HOST, "127.0.0.1");
  EXPECT_EQ(c.PORT, 7777);
  EXPECT_FALSE(c.packaged);
  EXPECT_EQ(c.DATA_DIR, base_ / "data");
  EXPECT_EQ(c.LOG_DIR, base_ / "logs");
  // DB_PATH is derived from DATA_DIR and has no setting of its own here; the next test sees it
  // follow an overridden data folder.
  EXPECT_EQ(c.DB_PATH, base_ / "data" / "app.db");
  EXPECT_TRUE(c.file.empty());
}

TEST_F(ConfigTest, EnvironmentOverFileOverDefaults) {
  write_config(R"({
    // the server section
    "server": {"host": "0.0.0.0", "port": 9000},  // trailing comment keeps the value
    "storage": {"data_dir": "", "log_dir": "/tmp/somewhere-logs"}
  })");
  auto c = config::compute();
  EXPECT_EQ(c.HOST, "0.0.0.0");
  EXPECT_EQ(c.PORT, 9000);
  EXPECT_EQ(c.DATA_DIR, base_ / "data");  // an empty text counts as absent
  EXPECT_EQ(c.LOG_DIR, fs::path("/tmp/somewhere-logs"));

  // The file written above stays in place, so each value below shows the environment winning over
  // an entry or a default.
  test::set_env("AI_DROVALE_HOST", "127.0.0.2");
  // Blanks around the number and an underscore between digits are accepted, so this reads as 8080.
  test::set_env("AI_DROVALE_PORT", " 8_080 ");
  test::set_env("AI_DROVALE_DATA_DIR", "/tmp/d");
  test::set_env("AI_DROVALE_LOG_DIR", "/tmp/l");
  c = config::compute();
  EXPECT_EQ(c.HOST, "127.0.0.2");
  EXPECT_EQ(c.PORT, 8080);
  EXPECT_EQ(c.DATA_DIR, fs::path("/tmp/d"));
  EXPECT_EQ(c.LOG_DIR, fs::path("/tmp/l"));
  EXPECT_EQ(c.DB_PATH, fs::path("/tmp/d/app.db"));

  test::set_env("AI_DROVALE_HOST", "");  // empty counts as unset
  EXPECT_EQ(config::compute().HOST, "0.0.0.0");
}

TEST_F(ConfigTest, PortThatIsNoIntegerStopsTheComputation) {
  test::set_env("AI_DROVALE_PORT", "80a");
  try {
    config::compute();
    ADD_FAILURE() << "no error for 80a";
  } catch (const std::runtime_error& e) {
    // The start stops on this line: it names the variable to fix and the text it holds.
    EXPECT_STREQ(e.what(), "AI_DROVALE_PORT is not an integer: '80a'");
  }
  // The variable must go first: it outranks the file, so its own error would satisfy the
  // EXPECT_THROW below without the file's port being looked at.
  test::unset_env("AI_DROVALE_PORT");
  write_config(R"({"server": {"port": "x"}})");
  EXPECT_THROW(config::compute(), std::runtime_error);
  // A port given as text is accepted in the file when it reads as an integer, as it is from the
  // environment.
  write_config(R"({"server": {"port": "8081"}})");
  EXPECT_EQ(config::compute().PORT, 8081);
}

TEST_F(ConfigTest, BrokenFileWarnsAndGivesAnEmptyConfiguration) {
  // A trailing comma, a block comment (only "//" comments are cut) and valid JSON whose top level
  // is no object all end the same way: a warning, and the defaults.
  for (const char* text : {"{\"a\": 1,}", "{ /* block */ }", "[1, 2]"}) {
    write_config(text);
    ::testing::internal::CaptureStderr();
    auto c = config::compute();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.file.empty()) << text;
    // rfind with position 0 tests for a prefix. What follows the colon, the reason, is left open.
    EXPECT_EQ(err.rfind("Failed to load " + platform::path_text(base_ / "config" / "default.jsonc") + ": ", 0), 0u) << err;
    EXPECT_EQ(c.PORT, 7777);
  }
}

TEST_F(ConfigTest, UrlInAStringKeepsTheWholeFile) {
  // If the "//" in the address were cut, the JSON would break, the whole file would be dropped and
  // the port would be 7777 instead of 8123.
  write_config("{\"server\": {\"port\": 8123, // the port\n \"home\": \"https://example.org/a//b\"}}\n");
  auto c = config::compute();
  EXPECT_EQ(c.PORT, 8123);
  EXPECT_EQ(c.file.at("server").at("home"), "https://example.org/a//b");
}

TEST_F(ConfigTest, ToolConfigIsTheNamedEntryOrEmpty) {
  // get() computes once per process: this is the only test that calls it.
  write_config(R"({"tools": {"read": {"default_lines_limit": 5}, "grep": "not an object"}})");
  // This first call fixes the configuration for the rest of the process, so the file has to be
  // written before it.
  EXPECT_EQ(config::get_tool_config("read").at("default_lines_limit").as_int64(), 5);
  EXPECT_TRUE(config::get_tool_config("glob").empty());
  // An entry that is present but no object is treated like the absent "glob": the caller gets an
  // empty object, not an exception.
  EXPECT_TRUE(config::get_tool_config("grep").empty());
  EXPECT_EQ(&config::get(), &config::get());
}

TEST(UserFolders, PerPlatformRules) {
  using platform::Os;
  struct Case {
    Os os;
    std::map<std::string, std::string> env;
    std::string data, log;
  };
  // On Windows the log folder falls back from LOCALAPPDATA to APPDATA and then to the home folder:
  // with APPDATA C:\R and LOCALAPPDATA empty, logs go to C:\R\ai-drovale\logs.
  const Case cases[] = {
      {Os::other, {}, "/h/.local/share/ai-drovale", "/h/.local/state/ai-drovale/logs"},
      {Os::other, {{"XDG_DATA_HOME", "/x/data"}, {"XDG_STATE_HOME", "/x/state"}}, "/x/data/ai-drovale",
       "/x/state/ai-drovale/logs"},
      {Os::other, {{"XDG_DATA_HOME", ""}}, "/h/.local/share/ai-drovale", "/h/.local/state/ai-drovale/logs"},
      {Os::macos, {{"XDG_DATA_HOME", "/ignored"}}, "/h/Library/Application Support/ai-drovale",
       "/h/Library/Logs/ai-drovale"},
      {Os::windows, {{"APPDATA", "C:\\R"}, {"LOCALAPPDATA", "C:\\L"}}, "C:\\R\\ai-drovale", "C:\\L\\ai-drovale\\logs"},
      {Os::windows, {{"APPDATA", "C:\\R"}, {"LOCALAPPDATA", ""}}, "C:\\R\\ai-drovale", "C:\\R\\ai-drovale\\logs"},
      {Os::windows, {}, "/h\\ai-drovale", "/h\\ai-drovale\\logs"},
      {Os::windows, {{"APPDATA", "C:\\Users\\Иван Иванов\\AppData\\Roaming"}},
       "C:\\Users\\Иван Иванов\\AppData\\Roaming\\ai-drovale", "C:\\Users\\Иван Иванов\\AppData\\Roaming\\ai-drovale\\logs"},
  };
  for (const auto& c : cases) {
    // Variables come from the row's map, not the real environment. An unset one gives nullopt and
    // an empty one gives "", so the rows can show that both lead to the same fallback.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto f = platform::user_folders(c.os, lookup, "/h");
    // As paths: on a Windows host the other platforms' rules join with its own separator.
    EXPECT_EQ(f.data_dir, platform::utf8_path(c.data));
    EXPECT_EQ(f.log_dir, platform::utf8_path(c.log));
  }
}

TEST(ShippedConfig, ParsesAndHoldsTheToolDefaults) {
  // This reads the configuration in the source tree, not a test folder, so changing one of these
  // values there means changing it here too.
  auto v = config::load_jsonc(fs::path(DROVALE_SOURCE_DIR) / "config" / "default.jsonc");
  const auto& tools = v.at("tools");
  EXPECT_EQ(tools.at("Read").at("default_lines_limit").as_int64(), 100);
  EXPECT_EQ(tools.at("Read").at("max_output_chars").as_int64(), 100000);
  EXPECT_EQ(tools.at("SearchContent").at("max_output_chars").as_int64(), 50000);
  EXPECT_EQ(tools.at("SearchContent").at("default_files_limit").as_int64(), 200);
  EXPECT_EQ(tools.at("SearchFiles").at("default_files_limit").as_int64(), 200);
  EXPECT_EQ(tools.at("SearchFiles").at("max_output_chars").as_int64(), 30000);
  EXPECT_EQ(tools.at("Tree").at("default_entries_limit").as_int64(), 100);
  // The same port as the built-in default that DefaultsWithoutAFile expects, so a start without
  // the file listens on the same one.
  EXPECT_EQ(v.at("server").at("port").as_int64(), 7777);
}

// Only the Windows archive and installer keep the resources beside the program; elsewhere an
// installed layout has them under ../share, and a folder beside a binary is a development run.
TEST(ResourcesBesideProgram, OnlyOnWindows) {
  using drovale::platform::System;
  EXPECT_TRUE(drovale::platform::resources_beside_program(System::windows));
  EXPECT_FALSE(drovale::platform::resources_beside_program(System::macos));
  EXPECT_FALSE(drovale::platform::resources_beside_program(System::other));
}
