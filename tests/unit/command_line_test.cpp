// The Windows command line of a child: every argument comes back as given, none becomes two.
#include "backend/platform/command_line.hpp"

#include <gtest/gtest.h>

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

using drovale::platform::windows_command_line;

namespace {

struct Case {
  std::string arg, quoted;
};

const Case kCases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // a trailing backslash must not escape the closing quote
    {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},            // backslashes alone stay as they are
    {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                    // backslashes before a quote are doubled
    {"Проект 项目", "\"Проект 项目\""},
    {"x\" --pre \"y", "\"x\\\" --pre \\\"y\""},  // trying to end the quoting and add an argument
    {"\\\"", "\"\\\\\\\"\""},
};

TEST(WindowsCommandLine, QuotesEachArgumentSoItComesBackWhole) {
  for (const auto& c : kCases) {
    EXPECT_EQ(windows_command_line({"C:\\bin\\rg.exe", c.arg}), "\"C:\\bin\\rg.exe\" " + c.quoted) << c.arg;
  }
  EXPECT_EQ(windows_command_line({"C:\\Program Files\\x\\p.exe", "a", "b c"}),
            "\"C:\\Program Files\\x\\p.exe\" a \"b c\"");
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassed) {
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {}, {"a\"b.exe"}, {"p.exe", std::string("a\0b", 3)}}) {
    try {
      windows_command_line(argv);
      ADD_FAILURE() << "accepted " << argv.size() << " arguments";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
  }
}

#if defined(_WIN32)
// The system's own splitter gives back every argument unchanged.
TEST(WindowsCommandLine, SystemSplitterGivesBackTheArguments) {
  std::vector<std::string> argv{"C:\\Program Files\\x\\p.exe"};
  for (const auto& c : kCases) argv.push_back(c.arg);
  auto line = windows_command_line(argv);
  int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(wide.c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(count), argv.size());
  for (int i = 0; i < count; ++i) {
    std::wstring w(split[i]);
    int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string back(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), back.data(), m, nullptr, nullptr);
    EXPECT_EQ(back, argv[static_cast<std::size_t>(i)]) << i;
  }
  LocalFree(split);
}
#endif

}  // namespace
