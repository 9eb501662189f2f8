// The tool registry: names, argument coercion, the limits' configuration sections, and the Done
// tool. The path rules (confinement, stripping) are tested in paths_test.
#include "backend/tools/registry.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <vector>

using namespace drovale::tools;
using drovale::tools::testing::args;
using drovale::tools::testing::TempTree;
namespace json = boost::json;

// An unknown name is answered with a text, not a ToolError. "read" is unknown here although the
// limits still accept a section of that name.
TEST(Registry, UnknownNamesAreCaseSensitiveAndAnswerAnErrorText) {
  EXPECT_EQ(execute_tool("Grep", {}), "Error: Unknown tool: Grep");
  EXPECT_EQ(execute_tool("read", {}), "Error: Unknown tool: read");
  EXPECT_EQ(execute_tool("", {}), "Error: Unknown tool: ");
}

// The second registration must replace the schema as well as the function: only the new schema
// declares n an integer, so "7" reaches the function as 7. The undeclared x is passed on as given.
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
  // The entry limit counts what is listed below the root line: one of three files is drawn, then
  // the cut is announced.
  EXPECT_EQ(execute_tool("Tree", {}, t.str(), limits), "./\n├── a.txt\n... (truncated at 1 entries)");
  EXPECT_EQ(execute_tool("Read", args(R"({"file_path": ")" + t.path("a.txt") + "\"}"), t.str(), limits),
            "File: " + t.path("a.txt") + " (lines 1-1 of 2) [use offset/limit to read more]\n     1\tline one");
  // Three matches exceed the limit of two, so the balanced sample is used. Only the first line is
  // compared, which leaves the choice of files open.
  std::string files = execute_tool("SearchFiles", args(R"({"pattern": "*.txt"})"), t.str(), limits);
  EXPECT_EQ(files.substr(0, files.find('\n')), "Found 3 files (showing 2 balanced across directories):");
  // A setting that is no number fails its own tool only.
  limits.bad_settings.emplace("Tree", "tool setting default_entries_limit is not a number");
  EXPECT_THROW(execute_tool("Tree", {}, t.str(), limits), ToolError);
  EXPECT_EQ(execute_tool("Read", args(R"({"file_path": ")" + t.path("a.txt") + R"(", "limit": 5})"), t.str(), limits)
                .substr(0, 6),
            "File: ");
}

// Each tool's limits come from the section named after it; the older names are still read
// where the new one is absent, and a setting that is no number fails only its own tool.
TEST(Limits, SectionsNamedAfterTheirToolsOrTheOlderNames) {
  // The field names follow the older sections: grep_files is SearchContent's default_files_limit
  // and glob_chars is SearchFiles' max_output_chars. failing lists the tools whose check must
  // throw. The "{}" case shows the defaults, 100, 200, 30000 and 100, that the other cases fall
  // back on.
  struct Case {
    const char* tools;
    std::int64_t read_lines, grep_files, glob_chars, tree_entries;
    std::vector<std::string> failing;
  } cases[] = {
      {"{}", 100, 200, 30000, 100, {}},
      {R"({"Read": {"default_lines_limit": 5}, "SearchContent": {"default_files_limit": 6},
           "SearchFiles": {"max_output_chars": 7}, "Tree": {"default_entries_limit": 8}})", 5, 6, 7, 8, {}},
      {R"({"read": {"default_lines_limit": 5}, "grep": {"default_files_limit": 6},
           "glob": {"max_output_chars": 7.9}, "tree": {"default_entries_limit": 8}})", 5, 6, 7, 8, {}},
      // The new name wins; the older section is then not read at all.
      {R"({"Read": {}, "read": {"default_lines_limit": 5}, "Tree": {"default_entries_limit": 3},
           "tree": {"default_entries_limit": "x"}})", 100, 200, 30000, 3, {}},
      // A section that is not an object counts as absent.
      {R"({"SearchContent": "off", "grep": {"default_files_limit": 9}})", 100, 9, 30000, 100, {}},
      {R"({"Read": {"max_output_chars": "many"}, "glob": {"default_files_limit": [1]}})", 100, 200, 30000, 100,
       {"Read", "SearchFiles"}},
  };
  for (const auto& c : cases) {
    // Reading the sections does not throw on a bad setting; the fault is kept until check is
    // called for that tool. In the last case Read still has its 100 lines, and the bad "glob"
    // entry is reported under SearchFiles.
    const ToolLimits limits = ToolLimits::from_sections(args(c.tools));
    EXPECT_EQ(limits.read_lines, c.read_lines) << c.tools;
    EXPECT_EQ(limits.grep_files, c.grep_files) << c.tools;
    EXPECT_EQ(limits.glob_chars, c.glob_chars) << c.tools;
    EXPECT_EQ(limits.tree_entries, c.tree_entries) << c.tools;
    // All four tools are asked in each case, so a fault that spreads to another tool is caught
    // too.
    for (const char* tool : {"Read", "SearchContent", "SearchFiles", "Tree"}) {
      const bool fails = std::find(c.failing.begin(), c.failing.end(), tool) != c.failing.end();
      if (fails) EXPECT_THROW(limits.check(tool), ToolError) << c.tools << " " << tool;
      else EXPECT_NO_THROW(limits.check(tool)) << c.tools << " " << tool;
    }
  }
}

// Read declares limit an integer. Numbers, and texts that spell a decimal number, are cut toward
// zero: -2.5 gives -2 and ".5" gives 0. Booleans, null, lists, objects and other texts, "nan" and
// "0x10" among them, pass through unchanged for the tool to judge. A finite text beyond 64 bits is
// held at the largest integer, 9223372036854775807.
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
  // 400 zeros after the point make this 1e-401, far below the smallest double; with "e5" it is
  // 1e-396, still zero. The negative form must give 0 as well.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  for (const std::string& text : std::vector<std::string>{tiny, "-" + tiny, tiny + "e5", "0.0001e-400"}) {
    Arguments out = coerce_arguments(args(R"({"limit": ")" + text + "\"}"), "Read");
    EXPECT_EQ(json::serialize(out.at("limit")), "0") << "given " << text.substr(0, 12) << "...";
  }
  // These are too large for a double, so they throw instead of being held at the largest integer.
  // The second is 1e-301 times 1e700, or 1e399: neither its leading zeros nor its exponent alone
  // tells the size. In the third the exponent itself does not fit 64 bits.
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

// The error leaves execute_tool as an exception, unlike the answer for an unknown name.
TEST(Coercion, InfiniteNumbersLeaveTheTool) {
  for (const char* given : {R"("inf")", R"("-Infinity")", R"("1e999")"}) {
    EXPECT_THROW(execute_tool("Read", args(std::string(R"({"file_path": "x", "limit": )") + given + "}")), ToolError)
        << given;
  }
}

// Only offset changes: zeta is not a parameter of Read, file_path is not an integer parameter, and
// null is kept. For an unknown tool there is no schema to go by, so the arguments come back as
// they were.
TEST(Coercion, KeepsOrderCopiesAndLeavesOtherTypesAlone) {
  Arguments given = args(R"({"zeta": "1", "file_path": 5, "offset": "2", "limit": null})");
  Arguments out = coerce_arguments(given, "Read");
  EXPECT_EQ(json::serialize(out), R"({"zeta":"1","file_path":5,"offset":2,"limit":null})");
  EXPECT_EQ(json::serialize(given), R"({"zeta":"1","file_path":5,"offset":"2","limit":null})");  // untouched
  EXPECT_EQ(json::serialize(coerce_arguments(given, "NoSuchTool")), json::serialize(given));
}

// Texts are matched against accepted words in any letter case but without stripping, so " yes" is
// false. For other values zero and empty containers are false; [0] is true because the list holds
// an element, whatever that element is.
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

// The keys come out in a fixed order whatever order they were given in, and only absent ones get a
// default.
TEST(Done, BuildsTheFinalObjectInOrderWithDefaults) {
  EXPECT_EQ(execute_tool("Done", args(R"({"answer": "Ответ"})")),
            "INVESTIGATION_COMPLETE: {\"answer\": \"Ответ\", \"sources\": [], \"confidence\": \"low\", "
            "\"confidence_reasoning\": \"\"}");
  // A null that was given is kept, not replaced by the default; the unknown key extra is dropped,
  // and "certain" passes without a check against known levels. Keys inside a source keep their
  // given order. Control characters are escaped while é stays as it is.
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
  // With PATH leading nowhere rg cannot be found, so SearchContent has to do the search itself and
  // meet the time limit in its own code.
  drovale::tools::testing::EnvGuard no_rg("PATH", t.path("no-such-folder"));
  const std::pair<const char*, std::string> cases[] = {
      {"SearchFiles", R"({"pattern": "**/*.txt"})"},
      {"SearchContent", R"({"pattern": "needle"})"},
      {"Tree", "{}"},
      {"Read", R"({"file_path": ")" + t.path("a.txt") + "\"}"},
  };
  for (const auto& [tool, arguments] : cases) {
    // The limit is not passed to execute_tool: it applies to calls made while this object lives.
    // It must stay inside the loop body, or the last call below would time out too.
    TimeLimit spent(std::chrono::seconds(0));
    // Both search tools share one text, the others name themselves. The 60s is fixed wording: the
    // limit spent here was zero seconds.
    const std::string expected = std::string_view(tool).starts_with("Search")
                                     ? "Error: Search timed out (60s)"
                                     : "Error: " + std::string(tool) + " timed out (60s)";
    EXPECT_EQ(execute_tool(tool, args(arguments), t.str()), expected) << tool;
  }
  // Without a spent limit the same calls answer as usual.
  EXPECT_EQ(execute_tool("SearchFiles", args(R"({"pattern": "**/*.txt"})"), t.str()), "Found 1 files:\n" + t.path("a.txt"));
}
