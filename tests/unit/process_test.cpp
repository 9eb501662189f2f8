// Child processes: argv without a shell, captured streams, standard input, time limit, lookup.
#include "backend/platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using drovale::platform::find_program;
using drovale::platform::ProcessOptions;
using drovale::platform::run_process;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "proc-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_script(const fs::path& p, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(p) << body;
  fs::permissions(p, perms);
}

}  // namespace

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // Quotes, "$", ";" and globs would be interpreted by a shell; here they are plain bytes.
  auto r = run_process({"printf", "%s|%s|%s", "a b;$HOME", "*", "-- \"q\""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "a b;$HOME|*|-- \"q\"");
  EXPECT_FALSE(r.timed_out);
}

TEST(Process, ArgumentsWithANulByteAreRefused) {
  // The child would see only the part before the NUL: a different argument.
  for (const std::string& arg : {std::string("a\0b", 3), std::string(1, '\0')}) {
    try {
      run_process({"printf", "%s", arg});
      FAIL() << "expected a failure";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
  }
  ProcessOptions opts;
  opts.env = std::vector<std::string>{std::string("X=1\0Y=2", 7)};
  EXPECT_THROW(run_process({"/bin/true"}, opts), std::system_error);
}

TEST(Process, CapturesBothStreamsStdinAndExitStatus) {
  ProcessOptions opts;
  opts.stdin_text = std::string(200000, 'x') + "\nend";
  auto r = run_process({"sh", "-c", "wc -c; echo oops >&2; exit 3"}, opts);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(std::stoul(r.out), 200004u);
  EXPECT_EQ(r.err, "oops\n");

  // Large output in both streams at once must not dead-lock on full pipes.
  auto big = run_process({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
  EXPECT_EQ(big.out.size(), 3000000u);
  EXPECT_EQ(big.err.size(), 3000000u);
}

// A child must not hold the server's sockets, the log or the database open after we close them
// (a browser started this way would keep the port taken); only its three streams pass.
TEST(Process, ChildInheritsNoDescriptorBeyondItsStreams) {
  const int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as a library may leave it
  ASSERT_GE(fd, 3);
  auto r = run_process({"sh", "-c", "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi"});
  ::close(fd);
  EXPECT_EQ(r.out, "closed\n");
}

TEST(Process, ChildThatIgnoresItsInputDoesNotKillUs) {
  ProcessOptions opts;
  opts.stdin_text = std::string(1 << 22, 'y');
  auto r = run_process({"true"}, opts);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Process, TimeLimitKillsTheChildAndWhatItStarted) {
  ProcessOptions opts;
  // Long enough for the child to have written its line on a loaded machine, far below its sleep.
  opts.timeout = std::chrono::seconds(5);
  // The grandchild keeps the output pipe open; the kill must reach it as well.
  auto r = run_process({"sh", "-c", "echo started; sleep 300 & sleep 300"}, opts);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(Process, MissingAndNonExecutablePrograms) {
  TempDir dir;
  try {
    run_process({"no-such-program-here-xyz"});
    FAIL() << "expected a failure";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  // Found but not executable as a program: an exec failure other than "not found".
  write_script(dir.path / "bad", "\x7f" "ELF garbage", fs::perms::owner_all);
  try {
    run_process({(dir.path / "bad").string()});
    FAIL() << "expected a failure";
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(Process, FindProgramHonoursTheGivenSearchPath) {
  TempDir dir;
  write_script(dir.path / "tool", "#!/bin/sh\necho from-tool\n");
  write_script(dir.path / "plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir.path / "folder");

  std::string list = "/nonexistent:" + dir.path.string();
  EXPECT_EQ(find_program("tool", list), dir.path / "tool");
  EXPECT_EQ(find_program("plain", list), std::nullopt);   // not executable
  EXPECT_EQ(find_program("folder", list), std::nullopt);  // not a file
  EXPECT_EQ(find_program("sh", "/nonexistent"), std::nullopt);
  EXPECT_TRUE(find_program("sh").has_value());

  // The child's own PATH decides the lookup when an environment is given.
  ProcessOptions opts;
  opts.env = std::vector<std::string>{"PATH=" + dir.path.string()};
  opts.cwd = dir.path;
  auto r = run_process({"tool"}, opts);
  EXPECT_EQ(r.out, "from-tool\n");
  auto pwd = run_process({"/bin/pwd"}, opts);
  EXPECT_EQ(pwd.out, dir.path.string() + "\n");
}
