// The SearchFiles tool: the path matcher, case folding, sorting, the balanced sample, the
// folders-only answers, the character limit and confinement.
#include "backend/tools/search_files.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>

#include <algorithm>
#include <functional>
#endif

using namespace drovale::tools;
using drovale::tools::search_files::balanced_sample;
using drovale::tools::search_files::make_case_insensitive;
using drovale::tools::testing::header;
using drovale::tools::testing::relative;
using drovale::tools::testing::run;
using drovale::tools::testing::TempTree;

namespace {

std::string search(const TempTree& t, const std::string& pattern, const std::string& extra = "") {
  return run("SearchFiles", R"({"pattern": ")" + pattern + "\"" + extra + "}", t);
}

std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d", i);
    out.push_back(stem + buf);
  }
  return out;
}

}  // namespace

TEST(SearchFiles, CaseFolding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"*.MD", "*.[mM][dD]"},
      {"src/[Ab]c?", "[sS][rR][cC]/[Ab][cC]?"},
      {"a[b", "[aA][b"},
      {"[!x]]y", "[!x]][yY]"},
      {"1_2.*", "1_2.*"},
      {"ß", "[ßSS]"},
      {"İ", "[i̇İ]"},
      {"ǅ", "[ǆǄ]"},
      {"日", "[日日]"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_case_insensitive(c.in), c.out) << c.in;
}

TEST(SearchFiles, MatchingRules) {
  TempTree t;
  for (const char* f : {"a.md", "B.Md", ".hidden.md", "c.txt", "docs/x.MD", "docs/deep/y.md", ".git/z.md", "ab",
                        "[x", "q1", "q22", "src/main.c", "lib/l.md", "lib/m.txt"})
    t.file(f);
  struct Case {
    std::string pattern, answer;
  } cases[] = {
      {"*.MD", "Found 3 files:\n.hidden.md\nB.Md\na.md"},
      {"**/*.md", "Found 7 files:\n.git/z.md\n.hidden.md\nB.Md\na.md\ndocs/deep/y.md\ndocs/x.MD\nlib/l.md"},
      {"docs/**/*.md", "Found 2 files:\ndocs/deep/y.md\ndocs/x.MD"},
      {"**/**/deep/*", "Found 1 files:\ndocs/deep/y.md"},
      {"q?", "Found 1 files:\nq1"},
      {"[!a-b]?", "Found 2 files:\n[x\nq1"},
      {"[x", "Found 1 files:\n[x"},
      {"./src//main.c", "Found 1 files:\nsrc/main.c"},
      {"src/../lib/*.md", "Found 1 files:\nsrc/../lib/l.md"},
      {"nothing*", "No files found"},
      {"**/*.md/", "No files found"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative(t, search(t, c.pattern)), c.answer) << c.pattern;
}

TEST(SearchFiles, FoldersOnlyAnswers) {
  TempTree t;
  t.file("src/a.c");
  for (int i = 0; i < 25; ++i) t.dir("many/d" + std::to_string(i));
  EXPECT_EQ(search(t, "src/"), "Found 1 directories:\n" + t.path("src"));
  EXPECT_EQ(search(t, "SRC"), "Found 1 directories:\n" + t.path("src"));
  std::string all = search(t, "**");
  EXPECT_EQ(all.substr(0, all.find('\n')), "Found 28 directories:");  // the folder itself, src, many, 25 below
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 20);
  EXPECT_EQ(all.substr(all.find('\n') + 1, t.str().size() + 1), t.str() + "\n");  // the search folder first
}

TEST(SearchFiles, RefusedPatternsAndWrongTypes) {
  TempTree t;
  t.file("a.md");
  for (const char* p : {"**.md", "", "/etc/*", "src/a**/x"})
    EXPECT_EQ(search(t, p).rfind("Error: ", 0), 0u) << p;
  EXPECT_EQ(run("SearchFiles", R"({"pattern": 5})", t).rfind("Error: ", 0), 0u);
  EXPECT_EQ(run("SearchFiles", R"({"pattern": null})", t).rfind("Error: ", 0), 0u);
  EXPECT_EQ(run("SearchFiles", "{}", t).rfind("Error: ", 0), 0u);
  EXPECT_THROW(run("SearchFiles", R"({"pattern": "*", "path": 3})", t), ToolError);
}

TEST(SearchFiles, ConfinementOfTheFolderAndOfEachMatch) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree outside;
  outside.file("secret.md");
  outside.file("inner/s.md");
  TempTree t;
  t.file("src/a.md");
  t.file("lib/b.md");
  t.link("src/in.md", t.root() / "lib/b.md");
  t.link("src/out.md", outside.path("secret.md"));
  t.link("linked", outside.root());
  const std::string up = "../" + outside.root().filename().string();
  EXPECT_EQ(relative(t, search(t, "src/*.md")), "Found 2 files:\nsrc/a.md\nsrc/in.md");
  EXPECT_EQ(search(t, up + "/*.md"), "No files found");
  EXPECT_EQ(search(t, "*.md", R"(, "path": ")" + up + "\""), "No files found");
  EXPECT_EQ(search(t, "*.md", R"(, "path": ")" + outside.str() + "\""), "No files found");
  EXPECT_EQ(search(t, "linked/*.md"), "No files found");
  // "**" never enters a linked folder.
  EXPECT_EQ(relative(t, search(t, "**/s.md")), "No files found");
  EXPECT_EQ(relative(t, search(t, "*.md", R"(, "path": "src")")), "Found 2 files:\nsrc/a.md\nsrc/in.md");
  EXPECT_EQ(relative(t, search(t, "*.md", R"(, "path": "./src/")")), "Found 2 files:\nsrc/a.md\nsrc/in.md");
}

TEST(SearchFiles, PastAClimbOutOfTheProjectOnlyTheWayBackIsEntered) {
  // Found by the fuzzer: "**" (or "*" between climbs) after ".." that left the project walked
  // everything beside and below (up to the whole disk) to answer nothing. Only folders on the
  // way back in are entered.
  TempTree outside;
  outside.file("beside/x.md");
  TempTree t;
  t.file("src/a.md");
  std::vector<std::string> listed;
  auto recording = [&listed](const std::string& folder, std::vector<walk::RawEntry>& out) {
    listed.push_back(*detail::resolve_path(folder));
    return walk::read_directory(folder, out);
  };
  auto search_recorded = [&](const std::string& pattern) {
    listed.clear();
    Arguments given{{"pattern", pattern}};
    return execute_tool("SearchFiles", given, t.str(), ToolLimits{}, recording);
  };
  const std::string project = *detail::resolve_path(t.str());
  const std::string name = t.root().filename().string();
  const std::string found = "Found 1 files:\n" + t.str() + "/../" + name + "/src/a.md";
  const std::string patterns[] = {"../**/a.md", "../*/src/*.md", "../" + name + "/src/a.md"};
  for (const std::string& pattern : patterns) {
    EXPECT_EQ(search_recorded(pattern), found) << pattern;
    // The folder above is not even listed: only its way back in matters.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), project), 1) << pattern;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), outside.root().parent_path().string()), listed.end()) << pattern;
  }
  for (const char* pattern : {"../../**/x.md", "../*/../*/../../*/*/x.md"}) {
    EXPECT_EQ(search_recorded(pattern), "No files found") << pattern;
    for (const std::string& folder : listed)
      EXPECT_TRUE(detail::is_within_resolved(folder, project) || detail::is_within_resolved(project, folder))
          << pattern << ": " << folder;
  }
}

TEST(SearchFiles, TwoHundredAreListedTwoHundredOneAreBalanced) {
  TempTree t;
  for (const auto& n : numbered("d/f", 200)) t.file(n);
  std::string answer = search(t, "**/f*");
  EXPECT_EQ(answer.substr(0, answer.find('\n')), "Found 200 files:");
  t.file("e/g");
  answer = search(t, "**/*");
  EXPECT_EQ(answer.substr(0, answer.find('\n')), "Found 201 files (showing 200 balanced across directories):");
  EXPECT_NE(answer.find("Distribution by directory:\n  d: 200 files\n  e: 1 files\n\n"), std::string::npos);
}

TEST(SearchFiles, BalancedSampleExamples) {
  auto paths_of = [](std::initializer_list<std::vector<std::string>> groups) {
    std::vector<std::string> all;
    for (const auto& g : groups)
      for (const auto& p : g) all.push_back("/p/" + p);
    std::sort(all.begin(), all.end());
    return all;
  };
  // 1000 below src and 234 below tests: two groups at depth 0, quota 100 each.
  auto paths = paths_of({numbered("src/a/f", 1000), numbered("tests/t", 234)});
  auto [summary, chosen] = balanced_sample(paths, "/p/", 200);
  EXPECT_EQ(summary, "Distribution by directory:\n  src: 1000 files\n  tests: 234 files\n\n");
  ASSERT_EQ(chosen.size(), 200u);
  EXPECT_EQ(chosen[99], "/p/src/a/f0099");
  EXPECT_EQ(chosen[100], "/p/tests/t0000");
  EXPECT_EQ(chosen[199], "/p/tests/t0099");

  // 300 files directly in the folder: each its own group, quota 1, the first 200 chosen.
  paths = paths_of({numbered("f", 300)});
  std::tie(summary, chosen) = balanced_sample(paths, "/p", 200);
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 302);
  EXPECT_NE(summary.find("\n  f0299: 1 files\n\n"), std::string::npos);
  ASSERT_EQ(chosen.size(), 200u);
  EXPECT_EQ(chosen.back(), "/p/f0199");

  // 2 below lib and 500 below app: the second pass fills up from app.
  paths = paths_of({numbered("lib/l", 2), numbered("app/a", 500)});
  std::tie(summary, chosen) = balanced_sample(paths, "/p", 200);
  EXPECT_EQ(summary, "Distribution by directory:\n  app: 500 files\n  lib: 2 files\n\n");
  ASSERT_EQ(chosen.size(), 200u);
  EXPECT_EQ(chosen[197], "/p/app/a0197");
  EXPECT_EQ(chosen[198], "/p/lib/l0000");

  // Everything in one folder chain: the grouping goes deeper; files at the top share "".
  paths = paths_of({numbered("one/two/x/f", 3), numbered("one/two/y/f", 3), {"one/top"}});
  std::tie(summary, chosen) = balanced_sample(paths, "/p", 4);
  EXPECT_EQ(summary, "Distribution by directory:\n  one/top: 1 files\n  one/two: 6 files\n\n");
  std::tie(summary, chosen) = balanced_sample(paths_of({numbered("a/b/f", 3), {"a/c"}}), "/p", 2);
  EXPECT_EQ(summary, "Distribution by directory:\n  a/b: 3 files\n  a/c: 1 files\n\n");

  // No grouping within ten levels: the first paths, no summary.
  std::tie(summary, chosen) = balanced_sample({"/p/x", "/p/x"}, "/p", 1);
  EXPECT_EQ(summary, "");
  EXPECT_EQ(chosen, std::vector<std::string>{"/p/x"});
}

TEST(SearchFiles, LongAnswersAreCutToWholeLines) {
  TempTree t;
  std::string stem(180, 'n');
  for (int i = 0; i < 190; ++i) t.file("d/" + stem + std::to_string(1000 + i));
  std::string answer = search(t, "d/*");
  EXPECT_EQ(answer.substr(0, answer.find('\n')), "Found 190 files:");
  ASSERT_EQ(answer.substr(answer.size() - 4), "\n...");
  std::string kept = answer.substr(0, answer.size() - 4);
  EXPECT_LE(kept.size(), 30000u);
  EXPECT_EQ(kept.substr(kept.rfind('\n') + 1, t.str().size()), t.str());  // a whole path last
}

// Each "**" used to walk the whole tree below every place the pattern reached, so repeated "**"
// cost the tree's size to the power of their number. The walk carries every part of the pattern
// at once: one pass, whatever the pattern.
TEST(SearchFiles, RepeatedRecursiveComponentsCostOnePass) {
  TempTree t;
  std::string rel;
  for (int depth = 0; depth <= 40; ++depth) {
    t.file(rel + "x.txt");
    t.file(rel + "other.txt");
    rel += "d/";
  }
  TimeLimit bound(std::chrono::seconds(20));  // a slow matcher fails here instead of hanging
  // Files under at least four "d" folders: levels 4 to 40.
  EXPECT_EQ(header(search(t, "**/d/**/d/**/d/**/d/**/x.txt")), "Found 37 files:");
  EXPECT_EQ(header(search(t, "**/d/**/d/**/d/**/d/**/d/**/d/**/*.txt")), "Found 70 files:");
  EXPECT_EQ(header(search(t, "**/d/**/")), "Found 40 directories:");
}

// Past the system's path length a folder cannot be listed by its path: the answer says part of
// the tree could not be read rather than "No files found".
TEST(SearchFiles, PathsTooLongToReadAreNamedNotMissed) {
  TempTree t;
  drovale::tools::testing::DeepChain chain(t.root(), drovale::tools::testing::kDeepChain);
  ASSERT_TRUE(chain.made());
  const std::string answer = search(t, "**/deep.txt");
#if defined(_WIN32)
  // The extended form of a path has no such limit there: the file is found.
  EXPECT_EQ(header(answer), "Found 1 files:") << answer.substr(0, 200);
#else
  EXPECT_NE(answer.find("Part of the tree could not be read"), std::string::npos) << answer.substr(0, 200);
#endif
}

#if !defined(_WIN32)
// Runs `work` on a thread whose stack holds `bytes`.
void on_stack_of(std::size_t bytes, std::function<void()> work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  const auto body = [](void* w) -> void* {
    (*static_cast<std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A tree as deep as the system's paths allow is walked (and drawn) on a stack of the tools' own,
// not the thread's: a Windows thread's stack (1-2 MiB) would not hold one call per folder of a chain
// there, which can be thousands deep. Here a small stack shows the same on Linux.
TEST(SearchFiles, DeepTreesNeedNoDeepStack) {
  TempTree t;
  drovale::tools::testing::DeepChain chain(t.root(), drovale::tools::testing::kDeepChain);
  ASSERT_TRUE(chain.made());
  ToolLimits every_entry;
  every_entry.tree_entries = 10000;
  std::string files, climbed, contents, tree;
  on_stack_of(256 * 1024, [&] {
    files = search(t, "**/deep.txt");
    // Past a ".." the place of the folder climbed to is resolved once, not again for every
    // folder below it (that made this search quadratic in the depth: past its time limit).
    climbed = search(t, "d/../d/**/deep.txt");
    contents = run("SearchContent", R"({"pattern": "needle"})", t);
    tree = execute_tool("Tree", drovale::tools::testing::args(R"({"depth": 2000})"), t.str(), every_entry);
  });
  EXPECT_NE(files.find("Part of the tree could not be read"), std::string::npos) << files.substr(0, 200);
  EXPECT_NE(contents.find("Part of the tree could not be read"), std::string::npos) << contents.substr(0, 200);
  EXPECT_NE(climbed.find("Part of the tree could not be read"), std::string::npos) << climbed.substr(0, 200);
  // Tree draws the chain one line a level, down to a depth whose paths the system still takes
  // (past them a listing failure leaves the tool).
  EXPECT_GT(std::count(tree.begin(), tree.end(), '\n'), 1000) << tree.substr(0, 200);
}
#endif
