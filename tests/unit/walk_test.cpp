// The walker through every tool that reads the project folder: one table of link cases and
// special files, run the same way on a folder whose entry types the file system reports and
// through a directory reader that reports none (DT_UNKNOWN), where only `lstat` tells links.
#include "backend/tools/walk.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace drovale::tools;
using drovale::tools::testing::args;
using drovale::tools::testing::EnvGuard;
using drovale::tools::testing::relative;
using drovale::tools::testing::TempTree;

namespace {

// Reads through the real reader and returns its error code unchanged, so entry names and failures
// stay as they were and only the type is lost.
int unknown_types(const std::string& folder, std::vector<walk::RawEntry>& out) {
  int err = walk::read_directory(folder, out);
  for (auto& e : out) e.type = DT_UNKNOWN;
  return err;
}

// What each tool answers when the project holds data/inner.txt and an entry named "entry".
struct Expected {
  // Both the case table and run_table fill these seven strings by position. All have the same
  // type, so a swapped or misplaced value still compiles; keep the order here, in the table and in
  // the calls in step.
  std::string read, search_all, search_entry, files_all, files_entry, tree_all, tree_entry;
};

// One row of the table. `make` adds "entry" to the project and may point it into `outside`. It
// returns void, which the fifo row needs because ASSERT_EQ can only be used in a void function.
struct Case {
  const char* name;
  std::function<void(const TempTree& project, const TempTree& outside)> make;
  Expected expected;
};

// Top of every whole-project tree. data/ gets the "├──" branch because each row appends "entry" as
// the last child.
const std::string kTreeData = "./\n├── data/\n│   └── inner.txt\n";
// SearchContent and SearchFiles word this answer the same way, so one constant serves both.
const std::string kOnlyInner = "Found 1 files:\ndata/inner.txt";

std::vector<Case> cases() {
  // Shared by the rows for a file outside, a loop and a dangling link: Read gives the same answer
  // for all three, while Tree still lists the name.
  const Expected not_followed{"Error: File not found: entry", kOnlyInner, "No matches found", kOnlyInner,
                              "No files found", kTreeData + "└── entry", "Error: Not a directory: entry"};
  // A link to a folder inside is not searched from the project root, but is entered when the path
  // or pattern names it. For the link to the project folder itself, both trees stop two levels
  // below their start: "./" shows entry/data/ without its inner.txt, while a tree started at entry
  // does show it.
  return {
      {"link to a file inside", [](auto& p, auto&) { p.link("entry", p.root() / "data/inner.txt"); },
       {"File: entry (lines 1-1 of 1)\n     1\tneedle", "Found 2 files:\nentry\ndata/inner.txt", "Found 1 files:\nentry",
        "Found 2 files:\ndata/inner.txt\nentry", "No files found", kTreeData + "└── entry",
        "Error: Not a directory: entry"}},
      {"link to a file outside", [](auto& p, auto& o) { p.link("entry", o.root() / "secret.txt"); }, not_followed},
      {"link to a folder inside", [](auto& p, auto&) { p.link("entry", p.root() / "data"); },
       {"Error: [Errno 21] Is a directory: 'entry'", kOnlyInner, "Found 1 files:\nentry/inner.txt", kOnlyInner,
        "Found 1 files:\nentry/inner.txt", kTreeData + "└── entry/\n    └── inner.txt", "entry/\n└── inner.txt"}},
      {"link to a folder outside", [](auto& p, auto& o) { p.link("entry", o.root()); },
       {"Error: File not found: entry", kOnlyInner, "No matches found", kOnlyInner, "No files found",
        kTreeData + "└── entry/", "Error: Not a directory: entry"}},
      {"link to the folder holding it", [](auto& p, auto&) { p.link("entry", p.root()); },
       {"Error: [Errno 21] Is a directory: 'entry'", kOnlyInner, "Found 1 files:\nentry/data/inner.txt", kOnlyInner,
        "Found 2 directories:\nentry/data\nentry/entry",
        kTreeData + "└── entry/\n    ├── data/\n    └── entry/",
        "entry/\n├── data/\n│   └── inner.txt\n└── entry/\n    ├── data/\n    └── entry/"}},
      {"loop of links", [](auto& p, auto&) { p.link("entry", p.root() / "entry"); }, not_followed},
      {"dangling link", [](auto& p, auto&) { p.link("entry", p.root() / "missing"); }, not_followed},
#if !defined(_WIN32)  // no pipes in folders on Windows
      {"fifo",
       [](auto& p, auto&) { ASSERT_EQ(::mkfifo(p.path("entry").c_str(), 0600), 0); },
       {"Error: Not a regular file: entry", kOnlyInner, "No matches found", kOnlyInner, "No files found",
        kTreeData + "└── entry", "Error: Not a directory: entry"}},
#endif
  };
}

void run_table(const walk::DirectoryReader& reader) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree bin;  // no rg: the built-in search walks the folder itself
  EnvGuard path("PATH", bin.str());
  const ToolLimits limits;
  for (const Case& c : cases()) {
    TempTree outside;
    outside.file("secret.txt", "needle\n");
    // Every file outside holds the same needle as the inner one, so following a link out of the
    // project would show up as extra matches.
    outside.file("secret/deeper.txt", "needle\n");
    TempTree t;
    t.file("data/inner.txt", "needle\n");
    // Runs after data/inner.txt exists, so links to it or its folder have a real target.
    c.make(t, outside);
    // Answers are made relative to the temporary project, whose path differs per case, so they can
    // be compared with fixed text.
    auto call = [&](std::string_view tool, const std::string& json) {
      return relative(t, execute_tool(tool, args(json), t.str(), limits, reader));
    };
    // Read is given the absolute path; the other tools get "entry" relative to the project.
    const std::string entry = t.path("entry");
    const Expected got{
        call("Read", R"({"file_path": ")" + entry + "\"}"),
        call("SearchContent", R"({"pattern": "needle"})"),
        call("SearchContent", R"({"pattern": "needle", "path": "entry"})"),
        call("SearchFiles", R"({"pattern": "**/*"})"),
        call("SearchFiles", R"({"pattern": "entry/*"})"),
        call("Tree", "{}"),
        call("Tree", R"({"path": "entry"})"),
    };
    // EXPECT, not ASSERT, so one wrong answer does not hide the other six or the remaining cases;
    // the name tells which row failed.
    const Expected& want = c.expected;
    EXPECT_EQ(got.read, want.read) << c.name;
    EXPECT_EQ(got.search_all, want.search_all) << c.name;
    EXPECT_EQ(got.search_entry, want.search_entry) << c.name;
    EXPECT_EQ(got.files_all, want.files_all) << c.name;
    EXPECT_EQ(got.files_entry, want.files_entry) << c.name;
    EXPECT_EQ(got.tree_all, want.tree_all) << c.name;
    EXPECT_EQ(got.tree_entry, want.tree_entry) << c.name;
  }
}

}  // namespace

TEST(Walk, LinkCasesWithKnownEntryTypes) { run_table({}); }

// Uses the same expected answers as the test above, so a failure only here points to code that
// relies on the reported type.
TEST(Walk, LinkCasesWithUnknownEntryTypes) { run_table(unknown_types); }

// Two walks share one tree, walker and policy object; the second changes only two policy fields,
// so sorting, pruning and the depth limit still apply.
TEST(Walk, PolicyPrunesHidesAndOrders) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree t;
  t.file("b.txt");
  t.file("a.txt");
  t.file(".dot/x");
  t.file("node_modules/m");
  t.file("src/s");
  t.link("up", t.root());
  walk::Walker walker(t.str());
  std::vector<std::string> visited;
  // With depth 1 the start folder and its direct subfolders are visited, so up/ is listed but
  // up/src/ is not. Pruned folders still appear among their parent's entries; they are just never
  // entered.
  walk::Policy policy{.sorted = true, .prune_dot_folders = true, .pruned = {"node_modules"}, .follow_links = true,
                      .max_depth = 1};
  walker.walk(t.str(), policy, [&](const std::string& folder, const std::vector<walk::Entry>& entries) {
    // The added slash lets the root reduce to an empty string and a subfolder to "src/".
    std::string line = relative(t, folder + "/") + ":";
    for (const auto& e : entries) line += " " + e.name;
    visited.push_back(line);
    return true;
  });
  // Linked folders inside are entered when the policy says so; the depth bounds the loop.
  EXPECT_EQ(visited, (std::vector<std::string>{": .dot a.txt b.txt node_modules src up", "src/: s",
                                               "up/: .dot a.txt b.txt node_modules src up"}));
  // Now .dot is hidden, node_modules pruned and the link up not followed, which leaves src/ as the
  // only subfolder to enter.
  policy.hide_dot_entries = true;
  policy.follow_links = false;
  visited.clear();
  walker.walk(t.str(), policy, [&](const std::string& folder, const std::vector<walk::Entry>&) {
    visited.push_back(relative(t, folder + "/"));
    return folder == t.str();  // ends the walk after the first subfolder
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"", "src/"}));
}
