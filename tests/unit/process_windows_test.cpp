// Child processes on Windows, with a real child (drovale-echo-args.exe) that reports the
// arguments as the system split its command line.
#include "backend/platform/process.hpp"
#include "tests/support/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace drovale::platform;

namespace {

fs::path echo_program() { return drovale::test::build_program("drovale-echo-args"); }

// Each argument ends at its own NUL, so empty ones survive: "x\0\0" yields "x" and "". Text after
// the last NUL is dropped.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; (end = s.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(s.substr(start, end - start));
  return parts;
}

TEST(WindowsProcess, EveryArgumentArrivesWhole) {
  // Windows gives a child one command line, so run_process must quote these so that the child's
  // splitting undoes it. A trailing backslash must not swallow the closing quote, and the quotes
  // inside x" --pre "y must not break it into several arguments.
  const std::vector<std::string> args{"plain", "", "two words", "say \"hi\"", "C:\\Program Files\\",
                                      "a\\\\\"b", "Проект 项目", "x\" --pre \"y", "\\\"", "%PATH%", "a & b | c"};
  std::vector<std::string> argv{echo_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  auto r = run_process(argv, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(split_nul(r.out), args);
}

TEST(WindowsProcess, InputExitStatusAndWorkingFolder) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.stdin_text = std::string(300000, 'x');  // more than a pipe holds
  // The output comes back as long as the input, so both have to move together: writing all of the
  // input before reading could stall on full pipes.
  auto r = run_process({echo_program().string()}, options);
  EXPECT_EQ(r.out.size(), 300000u);

  ProcessOptions failing;
  failing.timeout = std::chrono::seconds(60);
  failing.env = std::vector<std::string>{"ECHO_EXIT=7"};
  EXPECT_EQ(run_process({echo_program().string()}, failing).exit_code, 7);
}

TEST(WindowsProcess, TimeLimitEndsTheChild) {
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(500);
  options.env = std::vector<std::string>{"ECHO_EXIT=sleep"};
  auto started = std::chrono::steady_clock::now();
  auto r = run_process({echo_program().string()}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  // Thirty seconds leaves room for a slow machine, yet still bounds how long run_process may take
  // to return after its half-second limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(WindowsProcess, ProgramsAreFoundOnPathWithTheirExtension) {
  const auto dir = echo_program().parent_path().string();
  auto found = find_program("drovale-echo-args", dir + ";C:\\nowhere");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "drovale-echo-args.exe");
  EXPECT_FALSE(find_program("no-such-program-here", dir));

  ProcessOptions options;
  options.env = std::vector<std::string>{"Path=" + dir};  // names are compared without case
  options.timeout = std::chrono::seconds(60);
  // The length is given because a plain literal would stop at the NUL that ends the argument.
  EXPECT_EQ(run_process({"drovale-echo-args", "x"}, options).out, std::string("x\0", 2));

  try {
    run_process({"no-such-program-here"});
    ADD_FAILURE() << "ran a missing program";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(WindowsProcess, BatchFilesAreNotRun) {
  auto bat = fs::temp_directory_path() / "drovale-test.bat";
  // The stream is a temporary, closed at the end of this statement, so the script is written out
  // before run_process gets its name.
  std::ofstream(bat) << "@echo %1\r\n";
  try {
    // cmd.exe would take the inner quote as the end of the quoted part and & as the start of
    // another command, by rules other than the usual argument splitting.
    run_process({bat.string(), "a\" & calc & \""});
    ADD_FAILURE() << "ran a batch file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::operation_not_supported);
  }
  fs::remove(bat);
}

}  // namespace
