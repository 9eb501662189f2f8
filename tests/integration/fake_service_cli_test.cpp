// The scripted service's command line: a mistake in how it is called or in its script is told on
// standard error with the usage line and exit status 2, never an abort.
#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using drovale::platform::run_process;

namespace {

std::string service_binary() { return drovale::platform::path_text(drovale::test::build_program("drovale-fake-service")); }

}  // namespace

TEST(FakeServiceCli, MistakesPrintTheUsageAndExitTwo) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("fake-cli-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Runs while the table below is being built, so `dir` must already exist. The temporary stream
  // closes at the end of its statement, so the text is on disk before the service starts. A failed
  // write raises no error here.
  auto script = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each script breaks one thing and keeps what comes before it valid: the bad reply sits beside a
  // proper "match", so the complaint has to be about the reply. An empty `says` is found at
  // position 0 of any text, leaving those rows to the usage and status checks.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{(dir / "absent.json").string()}, "cannot read the script"},
      {{script("broken.json", "{\"scenarios\": [")}, "not JSON"},
      {{script("no-list.json", "{\"scenarios\": 3}")}, "\"scenarios\" list"},
      {{script("no-match.json", "{\"scenarios\": [{\"replies\": []}]}")}, "\"match\" text"},
      {{script("bad-reply.json", "{\"scenarios\": [{\"match\": \"\", \"replies\": [1]}]}")}, "must be an object"},
      {{"a.json", "b.json"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{service_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run_process(argv);
    // Names the failing row; `front()` on an empty vector is undefined, hence the test for no
    // arguments.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.front());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: drovale-fake-service SCRIPT.json"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  std::filesystem::remove_all(dir);
}

// The runner going away (its standard input ending) ends the service, after the port line.
TEST(FakeServiceCli, EndsWhenItsInputEnds) {
  const auto script = std::filesystem::temp_directory_path() / ("fake-cli-end-" + std::to_string(::getpid()) + ".json");
  std::ofstream(script) << R"({"scenarios": [{"match": "", "replies": []}]})";
  drovale::platform::ProcessOptions options;
  options.stdin_text = "";
  // Turns a service that never stops into a failed expectation instead of a hung test.
  options.timeout = std::chrono::seconds(60);
  const auto result = run_process({service_binary(), script.string()}, options);
  std::filesystem::remove(script);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // `strtol` gives 0 when there are no leading digits, so empty output fails the range check,
  // while "8080\n" reads as 8080.
  const auto port = std::strtol(result.out.c_str(), nullptr, 10);
  EXPECT_TRUE(port > 0 && port < 65536) << result.out;
}
