// Opening the browser: each system's commands for the address, from BROWSER or the system's own
// opener; and (off Windows) the commands carried out in order until one succeeds.
#include "backend/platform/browser.hpp"
#include "backend/platform/desktop.hpp"
#include "backend/platform/process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform = drovale::platform;
using platform::System;
using Commands = std::vector<std::vector<std::string>>;

// browser_plan gets the system, the BROWSER text and the address as arguments, so the rules of
// each system are checked on whatever host runs the test.
TEST(BrowserPlan, EachSystemsCommands) {
  const std::string url = "http://localhost:7777";
  struct Case {
    const char* what;
    System system;
    std::optional<std::string> browser;
    Commands commands;
    // True in one row alone, Windows without BROWSER, where the command list is empty and the
    // system's handler opens the address instead.
    bool system_handler;
  };
  const Case cases[] = {
      {"Linux opener", System::other, std::nullopt, {{"xdg-open", url}}, false},
      {"empty BROWSER is none", System::other, std::string(), {{"xdg-open", url}}, false},
      {"macOS opener", System::macos, std::nullopt, {{"open", url}}, false},
      {"macOS ignores BROWSER", System::macos, std::string("firefox"), {{"open", url}}, false},
      {"Windows handler", System::windows, std::nullopt, {}, true},
      {"URL last", System::other, std::string("firefox --new-tab"), {{"firefox", "--new-tab", url}}, false},
      {"%s placed", System::other, std::string("chromium --app=%s --x"), {{"chromium", "--app=" + url, "--x"}},
       false},
      {"a list split at colons", System::other, std::string("none-such:lynx"), {{"none-such", url}, {"lynx", url}},
       false},
      {"an empty entry stays empty", System::other, std::string("a::b"), {{"a", url}, {}, {"b", url}}, false},
      {"blanks split words", System::other, std::string("\"my browser\" -x"), {{"\"my", "browser\"", "-x", url}},
       false},
      {"Windows list split at semicolons, drive colons kept", System::windows,
       std::string("C:\\b\\one.exe;\"C:\\Program Files\\two.exe\" --url %s"),
       {{"C:\\b\\one.exe", url}, {"C:\\Program Files\\two.exe", "--url", url}}, false},
      {"Windows quotes join words and vanish", System::windows, std::string("a\"b c\"d  e"), {{"ab cd", "e", url}},
       false},
      {"Windows empty quotes are a word", System::windows, std::string("x \"\""), {{"x", "", url}}, false},
  };
  for (const auto& c : cases) {
    // The expectations below print no row name, so the trace tells which case failed.
    SCOPED_TRACE(c.what);
    const auto plan = platform::browser_plan(c.system, c.browser, url);
    EXPECT_EQ(plan.commands, c.commands);
    EXPECT_EQ(plan.system_handler, c.system_handler);
  }
}

TEST(NativeEventLoop, OnlyPackagedMacosRuns) {
  struct Case {
    System system;
    bool packaged, native;
  };
  const Case cases[] = {
      {System::macos, true, true},       {System::macos, false, false},   {System::other, true, false},
      {System::other, false, false}, {System::windows, true, false}, {System::windows, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::uses_native_event_loop(c.system, c.packaged), c.native)
        << static_cast<int>(c.system) << " packaged=" << c.packaged;
  }
}

#if !defined(_WIN32)
TEST(RunWithConsole, TrueOnlyForAProgramThatRanAndExitedWithZero) {
  EXPECT_TRUE(platform::run_with_console({"true"}));
  EXPECT_FALSE(platform::run_with_console({"false"}));
  EXPECT_FALSE(platform::run_with_console({"sh", "-c", "exit 3"}));
  EXPECT_FALSE(platform::run_with_console({"drovale-no-such-program"}));
  // An empty command can really come up: BROWSER "a::b" plans one between its two programs. It has
  // to count as a failure, not as a success.
  EXPECT_FALSE(platform::run_with_console({}));
}

// Nothing but the console reaches the child: a descriptor of ours past standard error is closed.
TEST(RunWithConsole, PassesNoDescriptorOfOurs) {
  FILE* held = std::tmpfile();
  ASSERT_NE(held, nullptr);
  const int fd = fileno(held);
  // Descriptors 0 to 2 are the console, which the child keeps, so the check means something only
  // for a higher one.
  ASSERT_GT(fd, 2);
  // The child's shell expands $$ to its own process id, so the path looks into the child's
  // descriptor table, not this process's.
  const std::string open_there = "/proc/$$/fd/" + std::to_string(fd);
  // The shell exits with 0 when the path is absent, so true means the descriptor did not reach the
  // child. The file must stay open here until the run is over.
  EXPECT_TRUE(platform::run_with_console({"sh", "-c", "test ! -e " + open_there}));
  std::fclose(held);
}
#endif
