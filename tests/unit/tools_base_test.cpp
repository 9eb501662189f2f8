// The tool registry: names, argument coercion, confinement, the project-path stripping, and the
// Done tool.
#include "backend/tools/paths.hpp"
#include "backend/tools/registry.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

using namespace drovale::tools;
using drovale::tools::testing::args;
using drovale::tools::testing::TempTree;
namespace json = boost::json;

TEST(Registry, UnknownNamesAreCaseSensitiveAndAnswerAnErrorText) {
  EXPECT_EQ(execute_tool("Grep", {}), "Error: Unknown tool: Grep");
  EXPECT_EQ(execute_tool("read", {}), "Error: Unknown tool: read");
  EXPECT_EQ(execute_tool("", {}), "Error: Unknown tool: ");
}

TEST(Registry, RegisteringANameAgainReplacesItsEntry) {
  register_tool("EchoTool", args(R"({"properties": {}})"), [](const Arguments&, std::string_view) { return "first"; });
  register_tool("EchoTool", args(R"({"properties": {"n": {"type": "integer"}}})"),
                [](const Arguments& a, std::string_view project) {
                  return json::serialize(a) + "|" + std::string(project);
                });
  EXPECT_EQ(execute_tool("EchoTool", args(R"({"n": "7", "x": 1})"), "/p"), R"({"n":7,"x":1}|/p)");
}

TEST(Registry, LimitsComeFromTheCaller) {
  TempTree t;
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) t.file(f, "line one\nline two\n");
  ToolLimits limits;
  limits.tree_entries = 1;
  limits.read_lines = 1;
  limits.glob_files = 2;
  EXPECT_EQ(execute_tool("Tree", {}, t.str(), limits), "./\n├── a.txt\n... (truncated at 1 entries)");
  EXPECT_EQ(execute_tool("Read", args(R"({"file_path": ")" + t.path("a.txt") + "\"}"), t.str(), limits),
            "File: " + t.path("a.txt") + " (lines 1-1 of 2) [use offset/limit to read more]\n     1\tline one");
  std::string files = execute_tool("SearchFiles", args(R"({"pattern": "*.txt"})"), t.str(), limits);
  EXPECT_EQ(files.substr(0, files.find('\n')), "Found 3 files (showing 2 balanced across directories):");
  // A setting that is no number fails its own tool only.
  limits.bad_settings.emplace("Tree", "tool setting default_entries_limit is not a number");
  EXPECT_THROW(execute_tool("Tree", {}, t.str(), limits), ToolError);
  EXPECT_EQ(execute_tool("Read", args(R"({"file_path": ")" + t.path("a.txt") + R"(", "limit": 5})"), t.str(), limits)
                .substr(0, 6),
            "File: ");
}

TEST(Coercion, IntegerParameters) {
  struct Case {
    const char* given;
    const char* expected;
  } cases[] = {
      {R"("20")", "20"},          {"20.9", "20"},          {"-2.5", "-2"},           {"7.9", "7"},
      {R"(" 3.0 ")", "3"},        {R"("1e2")", "100"},     {R"("+4")", "4"},         {R"(".5")", "0"},
      {"true", "true"},           {"false", "false"},      {"null", "null"},         {"12", "12"},
      {R"("abc")", R"("abc")"},   {R"("")", R"("")"},      {R"("nan")", R"("nan")"}, {"[]", "[]"},
      {R"({"a":1})", R"({"a":1})"}, {R"("1e")", R"("1e")"}, {R"("0x10")", R"("0x10")"},
      {R"("99999999999999999999")", "9223372036854775807"},
      // Too small for a double is zero, not infinite, with or without an exponent.
      {R"("1e-400")", "0"},       {R"("-1e-400")", "0"},
  };
  const std::string tiny = "0." + std::string(400, '0') + "1";
  for (const std::string& text : std::vector<std::string>{tiny, "-" + tiny, tiny + "e5", "0.0001e-400"}) {
    Arguments out = coerce_arguments(args(R"({"limit": ")" + text + "\"}"), "Read");
    EXPECT_EQ(json::serialize(out.at("limit")), "0") << "given " << text.substr(0, 12) << "...";
  }
  std::vector<std::string> huge_texts = {"1" + std::string(400, '0'), "0." + std::string(300, '0') + "1e700",
                                         "1e99999999999999999999"};
  for (const std::string& text : huge_texts)
    EXPECT_THROW(coerce_arguments(args(R"({"limit": ")" + text + "\"}"), "Read"), ToolError) << text.substr(0, 12);
  for (const auto& c : cases) {
    Arguments given = args(std::string(R"({"limit": )") + c.given + "}");
    Arguments out = coerce_arguments(given, "Read");
    EXPECT_EQ(json::serialize(out.at("limit")), c.expected) << "given " << c.given;
  }
}

TEST(Coercion, InfiniteNumbersLeaveTheTool) {
  for (const char* given : {R"("inf")", R"("-Infinity")", R"("1e999")"}) {
    EXPECT_THROW(execute_tool("Read", args(std::string(R"({"file_path": "x", "limit": )") + given + "}")), ToolError)
        << given;
  }
}

TEST(Coercion, KeepsOrderCopiesAndLeavesOtherTypesAlone) {
  Arguments given = args(R"({"zeta": "1", "file_path": 5, "offset": "2", "limit": null})");
  Arguments out = coerce_arguments(given, "Read");
  EXPECT_EQ(json::serialize(out), R"({"zeta":"1","file_path":5,"offset":2,"limit":null})");
  EXPECT_EQ(json::serialize(given), R"({"zeta":"1","file_path":5,"offset":"2","limit":null})");  // untouched
  EXPECT_EQ(json::serialize(coerce_arguments(given, "NoSuchTool")), json::serialize(given));
}

TEST(Coercion, BooleanParameters) {
  register_tool("FlagTool", args(R"({"properties": {"f": {"type": "boolean"}}})"),
                [](const Arguments& a, std::string_view) { return json::serialize(a.at("f")); });
  struct Case {
    const char* given;
    const char* expected;
  } cases[] = {{R"("yes")", "true"}, {R"("TRUE")", "true"}, {R"("1")", "true"}, {R"(" yes")", "false"},
               {R"("no")", "false"}, {"0", "false"},        {"0.0", "false"},   {"[]", "false"},
               {"{}", "false"},      {"2", "true"},         {"[0]", "true"},    {"false", "false"}};
  for (const auto& c : cases)
    EXPECT_EQ(execute_tool("FlagTool", args(std::string(R"({"f": )") + c.given + "}")), c.expected) << c.given;
}

TEST(Confinement, IsWithinProject) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree outside;
  TempTree t;
  t.dir("src/deep");
  t.file("lib/a.md");
  t.link("out_link", outside.root());
  t.link("in_link", t.root() / "lib");
  t.link("loop_a", t.root() / "loop_b");
  t.link("loop_b", t.root() / "loop_a");
  const std::string p = t.str();
  struct Case {
    std::string location;
    bool inside;
  } cases[] = {
      {p, true},
      {p + "/", true},
      {p + "/src/deep", true},
      {p + "/missing/file", true},
      {p + "/src/../lib/a.md", true},
      {p + "/src/deep/../../lib", true},
      {p + "/in_link/a.md", true},
      {p + "/..", false},
      {p + "/src/../../x", false},
      {p + "2", false},                    // a sibling that shares the prefix
      {p + "/out_link", false},
      {p + "/out_link/anything", false},
      {p + "/loop_a", false},              // cannot be resolved
      {"/etc/passwd", false},
      // The system calls stop at a NUL byte: what they would open is not what was resolved.
      {"/etc/passwd" + std::string(1, '\0') + "/../.." + p, false},
      {p + std::string(1, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within_project(c.location, p), c.inside) << c.location;

  // Relative locations are taken from the current directory; so is an absent project folder.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(t.root() / "src");
  EXPECT_TRUE(is_within_project("deep", p));
  EXPECT_FALSE(is_within_project("../../x", p));
  EXPECT_TRUE(is_within_project("deep/x", ""));
  EXPECT_FALSE(is_within_project("..", ""));
  std::filesystem::current_path(cwd);

  // The root as project folder holds every path.
  EXPECT_TRUE(is_within_project("/etc/passwd", "/"));
}

TEST(StripProject, RemovesTheFolderFollowedBySlashOnly) {
  EXPECT_EQ(strip_project("/p/src/a.c:3:x\n/p and /p2/b", "/p"), "src/a.c:3:x\n/p and /p2/b");
  EXPECT_EQ(strip_project("C:\\p\\src\\a.c has \\n", "C:\\p\\"), "src/a.c has /n");
  EXPECT_EQ(strip_project("see /p//x", "/p/"), "see /x");
  // A project at the file-system root would erase every "/": the text stays as it is.
  EXPECT_EQ(strip_project("/etc/hosts a\\b", "/"), "/etc/hosts a\\b");
}

TEST(Done, BuildsTheFinalObjectInOrderWithDefaults) {
  EXPECT_EQ(execute_tool("Done", args(R"({"answer": "Ответ"})")),
            "INVESTIGATION_COMPLETE: {\"answer\": \"Ответ\", \"sources\": [], \"confidence\": \"low\", "
            "\"confidence_reasoning\": \"\"}");
  EXPECT_EQ(execute_tool("Done", args(R"({"extra": 1, "confidence_reasoning": null, "confidence": "certain",
      "sources": [{"relevance": "r", "file_path": "a.c", "line_numbers": "1-2"}],
      "answer": "line\nnext\t\"q\" \\ \u0001 é"})")),
            "INVESTIGATION_COMPLETE: {\"answer\": \"line\\nnext\\t\\\"q\\\" \\\\ \\u0001 é\", \"sources\": "
            "[{\"relevance\": \"r\", \"file_path\": \"a.c\", \"line_numbers\": \"1-2\"}], \"confidence\": "
            "\"certain\", \"confidence_reasoning\": null}");
}

// Every tool keeps to the time limit of its call and answers in the rg path's words when it
// runs out (here a limit already spent: the first folder listed or block read ends the call).
TEST(TimeLimits, EveryToolAnswersWhenItsTimeIsUp) {
  TempTree t;
  t.file("a.txt", "needle\n");
  drovale::tools::testing::EnvGuard no_rg("PATH", t.path("no-such-folder"));
  const std::pair<const char*, std::string> cases[] = {
      {"SearchFiles", R"({"pattern": "**/*.txt"})"},
      {"SearchContent", R"({"pattern": "needle"})"},
      {"Tree", "{}"},
      {"Read", R"({"file_path": ")" + t.path("a.txt") + "\"}"},
  };
  for (const auto& [tool, arguments] : cases) {
    TimeLimit spent(std::chrono::seconds(0));
    const std::string expected = std::string_view(tool).starts_with("Search")
                                     ? "Error: Search timed out (60s)"
                                     : "Error: " + std::string(tool) + " timed out (60s)";
    EXPECT_EQ(execute_tool(tool, args(arguments), t.str()), expected) << tool;
  }
  // Without a spent limit the same calls answer as usual.
  EXPECT_EQ(execute_tool("SearchFiles", args(R"({"pattern": "**/*.txt"})"), t.str()), "Found 1 files:\n" + t.path("a.txt"));
}
