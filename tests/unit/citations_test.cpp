// Fingerprints of cited lines, and the check against the folder as it is later: edits, moves,
// deletions, shortened files, links out of the project and special files in a cited path.
#include "backend/modules/chats/citations.hpp"
#include "backend/modules/projects/file_view.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace drovale::citations;
using drovale::tools::testing::TempTree;

namespace {

// The file view the citations read through takes every form of path by the one set of path
// rules: relative paths inside the folder, absolute ones only when they begin with it.
TEST(CitationsFileView, PathFormsInsideAndOutside) {
  using drovale::projects::FileProblem;
  using drovale::projects::open_project_file;
  TempTree outside;
  outside.file("x.py", "x\n");
  TempTree t;
  t.file("src/a.py", "a\n");
  const std::string p = t.str();
  struct Case {
    std::string path;
    FileProblem problem;
    std::string shown;  // the path relative to the folder
  } cases[] = {
      {"src/a.py", FileProblem::none, "src/a.py"},
      {"./src//a.py", FileProblem::none, "src/a.py"},
      {p + "/src/a.py", FileProblem::none, "src/a.py"},
      {p + "/", FileProblem::not_regular, ""},
      {"src/missing.py", FileProblem::not_found, "src/missing.py"},
      {"../x.py", FileProblem::outside_project, ""},
      {"src/../../x.py", FileProblem::outside_project, ""},
      {outside.path("x.py"), FileProblem::outside_project, ""},
      {p + "2/a.py", FileProblem::outside_project, ""},  // a sibling whose name starts the same
#if defined(_WIN32)
      {"src\\a.py", FileProblem::none, "src/a.py"},
      {p + "\\SRC\\A.PY", FileProblem::none, "SRC/A.PY"},  // names without case, either separator
      {"\\src\\a.py", FileProblem::outside_project, ""},     // rooted: the current drive's root
      {"C:src", FileProblem::not_found, "C:src"},                // drive-relative: a name in the folder
#endif
  };
  for (const auto& c : cases) {
    auto file = open_project_file(p, c.path);
    EXPECT_EQ(file.problem, c.problem) << c.path;
    if (c.problem == FileProblem::none || c.problem == FileProblem::not_found) {
      EXPECT_EQ(file.path, c.shown) << c.path;
    }
  }
#if !defined(_WIN32)
  // The file-system root as project folder holds every absolute path, as the tools take it.
  EXPECT_EQ(open_project_file("/", t.path("src/a.py")).problem, FileProblem::none);
  EXPECT_EQ(open_project_file("/", t.path("src/a.py")).path, t.path("src/a.py").substr(1));
#endif
}

TEST(CitationsLineNumbers, FirstRangeAsTheFrontEndReadsIt) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
  };
  const Case cases[] = {
      {"12", {{12, 12}}},          {"10-25", {{10, 25}}},          {"L10-L25, 40", {{10, 25}}},
      {"10 \u2013 12", {{10, 12}}}, {"7:9", {{7, 9}}},             {"25-10", {{25, 25}}},
      {"0", {{1, 1}}},             {"lines 3 and 4", {{3, 3}}},    {"", std::nullopt},
      {"all", std::nullopt},       {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_line_numbers(c.text);
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(std::make_pair(r->from, r->to), *c.range) << c.text;
    }
  }
  EXPECT_TRUE(well_formed(json::parse(R"({"file_path": "a.py", "line_numbers": 3})")));
  for (auto odd : {R"("a.py:3")", R"({"file_path": "", "line_numbers": "3"})", R"({"file_path": "a.py"})",
                   R"({"file_path": 5, "line_numbers": "3"})", R"({"file_path": "a.py", "line_numbers": "all"})"})
    EXPECT_FALSE(well_formed(json::parse(odd))) << odd;
}

class Citations : public ::testing::Test {
 protected:
  // Fingerprints of one source citing `path` at `lines`.
  std::vector<Fingerprint> take(std::string_view path, std::string_view lines) {
    json::array sources{json::object{{"file_path", path}, {"line_numbers", lines}, {"relevance", "r"}}};
    return take_fingerprints(tree_.str(), sources);
  }
  Check check(const Fingerprint& p) {
    std::size_t budget = Limits{}.max_total_bytes;
    return check_fingerprint(tree_.str(), p, budget);
  }
  TempTree tree_;
};

const std::string kApp = "import os\ndef main():\n    return 1\n\nmain()\n";

TEST_F(Citations, RecordsWhatTheCitedLinesSaid) {
  tree_.file("src/app.py", kApp);
  json::array sources{json::object{{"file_path", "src/app.py"}, {"line_numbers", "2-3"}},
                      "not a source",
                      json::object{{"file_path", tree_.path("src/app.py")}, {"line_numbers", "4-99"}},
                      json::object{{"file_path", "src/app.py"}, {"line_numbers", "6-7"}},
                      json::object{{"file_path", "gone.py"}, {"line_numbers", "1"}}};
  auto prints = take_fingerprints(tree_.str(), sources);
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].source_index, 0);
  EXPECT_EQ(prints[0].file_path, "src/app.py");
  EXPECT_EQ(std::make_pair(prints[0].line_start, prints[0].line_end), std::make_pair(int64_t{2}, int64_t{3}));
  EXPECT_EQ(prints[0].digest.size(), 64u);
  EXPECT_EQ(prints[0].file_size, static_cast<std::int64_t>(kApp.size()));
  // A range running past the end is cut at the last line; one wholly past it is not recorded.
  EXPECT_EQ(prints[1].source_index, 2);
  EXPECT_EQ(prints[1].file_path, "src/app.py");
  EXPECT_EQ(std::make_pair(prints[1].line_start, prints[1].line_end), std::make_pair(int64_t{4}, int64_t{5}));
}

TEST_F(Citations, EditsMovesAndDeletionsAreTold) {
  tree_.file("src/app.py", kApp);
  const Fingerprint p = take("src/app.py", "2-3").at(0);
  EXPECT_EQ(check(p).status, Status::unchanged);

  // Elsewhere in the file changed, line ends changed to CRLF: the cited lines still stand.
  tree_.file("src/app.py", "import sys\r\ndef main():\r\n    return 1\r\n");
  EXPECT_EQ(check(p).status, Status::unchanged);

  // Two lines added above: the same lines now stand lower.
  tree_.file("src/app.py", "# header\n# more\n" + kApp);
  Check moved = check(p);
  EXPECT_EQ(moved.status, Status::changed);
  EXPECT_EQ(moved.reason, "moved");
  ASSERT_TRUE(moved.moved_to);
  EXPECT_EQ(std::make_pair(moved.moved_to->from, moved.moved_to->to), std::make_pair(int64_t{4}, int64_t{5}));
  EXPECT_EQ(moved.total_lines, 7);

  // Of two copies, the nearer one is named.
  tree_.file("src/app.py", "def main():\n    return 1\nx\ny\nz\n\n\n\n\ndef main():\n    return 1\n");
  EXPECT_EQ(check(p).moved_to->from, 1);

  // The cited lines edited: changed, with nowhere to point to.
  tree_.file("src/app.py", "import os\ndef main():\n    return 2\n");
  Check edited = check(p);
  EXPECT_EQ(edited.status, Status::changed);
  EXPECT_EQ(edited.reason, "edited");
  EXPECT_FALSE(edited.moved_to);

  // The file cut short before the cited lines' end.
  tree_.file("src/app.py", "import os\ndef main():");
  Check shortened = check(p);
  EXPECT_EQ(shortened.status, Status::changed);
  EXPECT_EQ(shortened.reason, "shortened");
  EXPECT_EQ(shortened.total_lines, 2);

  fs::remove(tree_.root() / "src" / "app.py");
  EXPECT_EQ(check(p).status, Status::missing);
  fs::remove(tree_.root() / "src");
  EXPECT_EQ(check(p).status, Status::missing);
}

// Lines that moved and were edited too are told where most of them now stand; lines that only
// share their blank lines and braces with the file, or an answer recorded without line hashes,
// are edited with nowhere to point to.
TEST_F(Citations, LinesMovedAndEditedAreFoundWhereMostOfThemStand) {
  const std::string body = "def total(items):\n    s = 0\n    for i in items:\n        s += i.price\n    return s\n";
  tree_.file("shop.py", "import os\n\n" + body + "\nmain()\n");
  const Fingerprint p = take("shop.py", "3-7").at(0);
  ASSERT_EQ(p.line_hashes.size(), 5u);
  EXPECT_EQ(line_hashes_from(line_hashes_text(p.line_hashes)), p.line_hashes);

  // Four lines added above, one cited line edited.
  std::string edited = body;
  edited.replace(edited.find("i.price"), 7, "i.price * i.count");
  tree_.file("shop.py", "import os\nimport sys\n\n# totals\n# of a cart\n\n" + edited + "\nmain()\n");
  Check c = check(p);
  EXPECT_EQ(c.status, Status::changed);
  EXPECT_EQ(c.reason, "moved_edited");
  ASSERT_TRUE(c.moved_to);
  EXPECT_EQ(std::make_pair(c.moved_to->from, c.moved_to->to), std::make_pair(int64_t{7}, int64_t{11}));

  // Most of the cited lines rewritten: no place stands out.
  tree_.file("shop.py", "import os\n\n\n\ndef total(items):\n    return sum(i.price for i in items)\n\nmain()\n");
  EXPECT_EQ(check(p).reason, "edited");
  EXPECT_FALSE(check(p).moved_to);

  // Without line hashes (an answer stored before they were kept) the move is not looked for.
  Fingerprint old = p;
  old.line_hashes.clear();
  tree_.file("shop.py", "import os\nimport sys\n\n# totals\n# of a cart\n\n" + edited + "\nmain()\n");
  EXPECT_EQ(check(old).reason, "edited");
  EXPECT_TRUE(line_hashes_from("xyz").empty());
}

TEST_F(Citations, NothingOutsideTheProjectIsRead) {
  TempTree outside;
  outside.file("secret.py", kApp);
  tree_.file("src/app.py", kApp);
  EXPECT_TRUE(take("../" + drovale::platform::path_text(outside.root().filename()) + "/secret.py", "1").empty());
  EXPECT_TRUE(take(outside.path("secret.py"), "1").empty());
#if defined(_WIN32)
  // Either separator and any letter case name the project folder; a folder whose name only
  // begins with the project's is another folder.
  std::string upper = tree_.path("src/app.py");
  for (char& c : upper) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(take(upper, "1").size(), 1u) << upper;
  EXPECT_TRUE(take(tree_.str() + "x/src/app.py", "1").empty());

  // The project as the folder check stores it: "\" between names, maybe one at the end.
  std::string native = tree_.str();
  for (char& c : native)
    if (c == '/') c = '\\';
  json::array sources{json::object{{"file_path", "src\\app.py"}, {"line_numbers", "1"}},
                      json::object{{"file_path", native + "\\src\\app.py"}, {"line_numbers", "2"}}};
  const auto prints = take_fingerprints(native + "\\", sources);
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].file_path, "src/app.py");
  EXPECT_EQ(prints[1].file_path, "src/app.py");
#endif
}

TEST_F(Citations, LinksLeadingOutAreRefused) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree outside;
  outside.file("secret.py", kApp);
  tree_.file("src/app.py", kApp);
  const Fingerprint p = take("src/app.py", "2-3").at(0);

  // The cited file replaced by a link leading out of the project, then its folder by one.
  fs::remove(tree_.root() / "src" / "app.py");
  tree_.link("src/app.py", outside.root() / "secret.py");
  Check out = check(p);
  EXPECT_EQ(out.status, Status::unchecked);
  EXPECT_EQ(out.reason, "outside_project");
  fs::remove_all(tree_.root() / "src");
  tree_.link("src", outside.root());
  EXPECT_EQ(check(p).reason, "outside_project");
  EXPECT_TRUE(take("src/app.py", "2-3").empty());
}

TEST_F(Citations, SpecialFilesAndFoldersAreNeverRead) {
  tree_.file("src/app.py", kApp);
  const Fingerprint p = take("src/app.py", "2-3").at(0);
#if !defined(_WIN32)
  // A pipe in the cited path is never opened (it would block). Windows has none in a folder.
  fs::remove(tree_.root() / "src" / "app.py");
  ASSERT_EQ(::mkfifo(tree_.path("src/app.py").c_str(), 0600), 0);
  EXPECT_EQ(check(p).reason, "not_regular");
  EXPECT_TRUE(take("src/app.py", "1").empty());
#endif
  fs::remove(tree_.root() / "src" / "app.py");
  tree_.dir("src/app.py");
  EXPECT_EQ(check(p).reason, "not_regular");
}

// Names Windows keeps for devices, and letters beyond ASCII, are files of the project like any
// other: cited, recorded and checked.
TEST_F(Citations, AnyFileNameIsAFile) {
  for (const std::string name : {"NUL", "con.py", "aux", "Проект 项目/файл.py"}) {
    tree_.file(name, kApp);
    const auto prints = take(name, "2-3");
    ASSERT_EQ(prints.size(), 1u) << name;
    EXPECT_EQ(prints[0].file_path, name);
    EXPECT_EQ(prints[0].file_size, static_cast<std::int64_t>(kApp.size()));
    EXPECT_GT(prints[0].file_mtime_ns, 1'600'000'000'000'000'000) << name;  // after 2020
    EXPECT_EQ(check(prints[0]).status, Status::unchanged) << name;
    tree_.file(name, "import os\ndef main():\n    return 2\n");
    EXPECT_EQ(check(prints[0]).reason, "edited") << name;
  }
}

TEST_F(Citations, ReadsAreBounded) {
  std::string big;
  for (int i = 1; i <= 20000; ++i) big += "line " + std::to_string(i) + "\n";
  tree_.file("big.txt", big);
  const Fingerprint p = take("big.txt", "19990-19995").at(0);
  Limits small;
  small.max_file_bytes = 1000;
  std::size_t budget = 1u << 20;
  Check c = check_fingerprint(tree_.str(), p, budget, small);
  EXPECT_EQ(c.status, Status::unchecked);
  EXPECT_EQ(c.reason, "too_large");
  EXPECT_EQ(budget, (1u << 20) - 1000);
  budget = 0;
  EXPECT_EQ(check_fingerprint(tree_.str(), p, budget).reason, "too_large");
  json::array cited{json::object{{"file_path", "big.txt"}, {"line_numbers", "19990"}}};
  EXPECT_TRUE(take_fingerprints(tree_.str(), cited, small).empty());
}

}  // namespace
