// The one-shot tool runner: the real ai-drovale-tool binary prints a tool's text unchanged.
#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/env.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

using drovale::platform::ProcessOptions;
using drovale::platform::run_process;
using drovale::tools::testing::TempTree;

namespace {

std::string tool_binary() { return drovale::platform::path_text(drovale::test::build_program("ai-drovale-tool")); }

// Paths as the answer shows them once sent on: the runner joins with the system's separator,
// and every "\" becomes "/" on the way to the service.
std::string slashes(std::string text) {
#if defined(_WIN32)
  for (char& c : text)
    if (c == '\\') c = '/';
#endif
  return text;
}

}  // namespace

TEST(ToolCli, PrintsTheAnswerUnchangedAndJoinsRelativePathsToTheProject) {
  TempTree t;
  t.file("src/main.c", "int main() {}  \n");
  t.file("top.txt", "top\n");
  auto tree = run_process({tool_binary(), "Tree", "{}", t.str()});
  EXPECT_EQ(tree.exit_code, 0);
  EXPECT_EQ(tree.out, "./\n├── src/\n│   └── main.c\n└── top.txt");

  auto read = run_process({tool_binary(), "Read", R"({"file_path": "src/main.c"})", t.str()});
  EXPECT_EQ(slashes(read.out), "File: " + t.path("src/main.c") + " (lines 1-1 of 1)\n     1\tint main() {}");

  // Without PROJECT_DIR the current directory is the project folder.
  ProcessOptions in_src;
  in_src.cwd = t.root() / "src";
  auto here = run_process({tool_binary(), "SearchFiles", R"({"pattern": "*.C"})"}, in_src);
  EXPECT_EQ(slashes(here.out), "Found 1 files:\n" + t.path("src/main.c"));
  auto outside = run_process({tool_binary(), "Read", R"({"file_path": "./../top.txt"})"}, in_src);
  EXPECT_EQ(slashes(outside.out), "Error: File not found: " + t.path("src/../top.txt"));

  auto unknown = run_process({tool_binary(), "Grep", "{}", t.str()});
  EXPECT_EQ(unknown.exit_code, 0);
  EXPECT_EQ(unknown.out, "Error: Unknown tool: Grep");
}

TEST(ToolCli, FailuresGoToStandardErrorWithAnExitStatus) {
  TempTree t;
  auto bad_json = run_process({tool_binary(), "Tree", "[1]", t.str()});
  EXPECT_EQ(bad_json.exit_code, 2);
  EXPECT_EQ(bad_json.out, "");
  auto unforeseen = run_process({tool_binary(), "Tree", R"({"depth": null})", t.str()});
  EXPECT_EQ(unforeseen.exit_code, 1);
  EXPECT_EQ(unforeseen.out, "");
  EXPECT_NE(unforeseen.err.find("InvalidArgument"), std::string::npos);
  auto usage = run_process({tool_binary()});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}
