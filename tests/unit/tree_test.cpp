// The Tree tool: the drawing, levels, order, hidden names, the entry limit and its truncation
// lines, links, and the not-a-directory answers.
#include "backend/tools/tree.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace drovale::tools;
using drovale::tools::testing::run;
using drovale::tools::testing::TempTree;

namespace {

// Draws small trees with the Tree tool and compares the complete text, because branch marks,
// indentation and order depend on which entries come last. Expected drawings are joined from
// single lines without a newline at the end, as the tool answers. Naming a file is enough to build
// its folders, since the fixture creates them. A path that cannot be listed as a folder is
// answered with an error text, while an argument of the wrong type leaves the tool as a ToolError.
std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

TEST(Tree, TheDocumentedExampleAndLevels) {
  TempTree t;
  t.file("src/main.c");
  t.file("src/util/deep.h");
  t.file("README");
  // Without a depth two levels are drawn: util/ appears, but deep.h on the third level does not.
  EXPECT_EQ(run("Tree", "{}", t), lines({"./", "├── src/", "│   ├── util/", "│   └── main.c", "└── README"}));
  EXPECT_EQ(run("Tree", R"({"depth": 0})", t), "./");
  EXPECT_EQ(run("Tree", R"({"depth": -3})", t), "./");
  // true counts as the number 1, so only the top level is drawn.
  EXPECT_EQ(run("Tree", R"({"depth": true})", t), lines({"./", "├── src/", "└── README"}));
  EXPECT_EQ(run("Tree", R"({"depth": "3"})", t),
            lines({"./", "├── src/", "│   ├── util/", "│   │   └── deep.h", "│   └── main.c", "└── README"}));
  EXPECT_EQ(run("Tree", R"({"path": "src", "depth": 1})", t), lines({"src/", "├── util/", "└── main.c"}));
  // The heading is the path as given plus "/", hence the doubled slash.
  EXPECT_EQ(run("Tree", R"({"path": "src/", "depth": 1})", t), lines({"src//", "├── util/", "└── main.c"}));
  EXPECT_EQ(run("Tree", R"({"path": ")" + t.path("src/util") + "\"}", t), lines({t.path("src/util") + "/", "└── deep.h"}));
}

TEST(Tree, OrderHiddenNamesAndEmptyFolders) {
  TempTree t;
  t.file("alpha");
  t.dir("zeta");
  t.file("B");
  t.file("1x");
  t.file(".env");
  t.file(".git/config");
  t.dir("empty");
  // Folders come first, then files in byte order: digits, capitals, small letters. Names starting
  // with a dot are left out together with what they hold.
  EXPECT_EQ(run("Tree", "{}", t), lines({"./", "├── empty/", "├── zeta/", "├── 1x", "├── B", "└── alpha"}));
  EXPECT_EQ(run("Tree", R"({"path": "empty"})", t), "empty/");
}

TEST(Tree, EntryLimitAndTruncationLines) {
  TempTree t;
  // The names run from f1000 to f1149, all of one length, so order by name is order by number.
  for (int i = 0; i < 150; ++i) t.file("a/f" + std::to_string(1000 + i));
  t.file("b/x");
  t.file("z");
  std::string answer = run("Tree", "{}", t);
  std::vector<std::string> got;
  for (std::size_t pos = 0;;) {
    std::size_t nl = answer.find('\n', pos);
    // On the last line nl is npos; the length is then larger than what is left, and substr takes
    // the rest.
    got.push_back(answer.substr(pos, nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // The heading, 100 entries and two truncation lines make 103. a/ is the first entry, so 99 of
  // its files fit: f1000 to f1098.
  ASSERT_EQ(got.size(), 103u);
  EXPECT_EQ(got[1], "├── a/");
  EXPECT_EQ(got[2], "│   ├── f1000");
  EXPECT_EQ(got[100], "│   ├── f1098");
  EXPECT_EQ(got[101], "│   ... (truncated at 100 entries)");
  // Each level that was cut says so: one line under a/, and one at the top for b/ and z.
  EXPECT_EQ(got[102], "... (truncated at 100 entries)");
}

TEST(Tree, ExactlyTheLimitGivesNoTruncationLine) {
  TempTree t;
  // The folder and its 99 files make exactly 100 entries. With the heading that is 101 lines, so
  // 100 newlines.
  for (int i = 0; i < 99; ++i) t.file("d/f" + std::to_string(100 + i));
  std::string answer = run("Tree", "{}", t);
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 100);
  EXPECT_EQ(answer.find("truncated"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.rfind('\n') + 1), "    └── f198");
}

TEST(Tree, LinksAreEnteredOnlyInsideTheProject) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree outside;
  outside.file("secret/key");
  TempTree t;
  t.file("lib/a.h");
  t.link("in", t.root() / "lib");
  t.link("out", outside.root());
  // The link that leads outside is still listed as a folder, but nothing below it is drawn. The
  // one that stays inside is entered, so a.h appears twice.
  EXPECT_EQ(run("Tree", "{}", t), lines({"./", "├── in/", "│   └── a.h", "├── lib/", "│   └── a.h", "└── out/"}));
  EXPECT_EQ(run("Tree", R"({"path": "out"})", t), "Error: Not a directory: out");
}

TEST(Tree, NotADirectoryAnswers) {
  TempTree outside;
  TempTree t;
  t.file("file.txt");
  t.dir("sub");
  // Temporary trees share a parent folder, so the third path names a real folder beside the
  // project. It is refused for lying outside, in the same words as a missing one.
  for (const std::string& path : std::vector<std::string>{"file.txt", "missing", "../" + outside.root().filename().string(), outside.str(), "sub/../.."})
    EXPECT_EQ(run("Tree", R"({"path": ")" + path + "\"}", t), "Error: Not a directory: " + path) << path;
  // The checks come before the depth is looked at.
  EXPECT_EQ(run("Tree", R"({"path": "missing", "depth": null})", t), "Error: Not a directory: missing");
  // Without a path argument the tool looks at ".", which here is a project "folder" that is really
  // a file.
  EXPECT_EQ(execute_tool("Tree", {}, (t.root() / "file.txt").string()), "Error: Not a directory: .");
}

TEST(Tree, ArgumentsOfTheWrongTypeLeaveTheTool) {
  TempTree t;
  t.file("a");
  // A null depth is not taken as absent: it throws instead of falling back to the usual two
  // levels.
  EXPECT_THROW(run("Tree", R"({"depth": null})", t), ToolError);
  EXPECT_THROW(run("Tree", R"({"depth": "deep"})", t), ToolError);
  EXPECT_THROW(run("Tree", R"({"path": 5})", t), ToolError);
  EXPECT_EQ(run("Tree", R"({"path": false})", t), run("Tree", "{}", t));  // counts as absent
}

TEST(Tree, FoldersThatMayNotBeListed) {
#if defined(_WIN32)
  GTEST_SKIP() << "Wine keeps no access lists to refuse a listing with";
#else
  // Root may list a folder whatever its permission bits, so the refusal would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  TempTree t;
  t.file("locked/x");
  t.file("open/y");
  ::chmod(t.path("locked").c_str(), 0);
  // The refusal takes the place of the folder's entries and the drawing goes on with open/. The
  // rights are given back afterwards because TempTree restores them only on its root and could not
  // empty locked/ otherwise.
  EXPECT_EQ(run("Tree", "{}", t), lines({"./", "├── locked/", "│   [permission denied]", "└── open/", "    └── y"}));
  ::chmod(t.path("locked").c_str(), 0700);
#endif
}
