// The path rules: the forms of a path by each system's rules (tested on every system, so the
// Windows forms run on Linux too), joining, the folder prefix, stripping, and confinement once
// paths are resolved (".." and links) on this system.
#include "backend/tools/paths.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace drovale::tools;
using drovale::tools::testing::TempTree;

namespace {

constexpr PathRules posix = PathRules::posix, windows = PathRules::windows;

const char* name(PathRules rules) { return rules == posix ? "posix" : "windows"; }

}  // namespace

TEST(PathForms, ByEachSystemsRules) {
  struct Case {
    PathRules rules;
    std::string path;
    PathForm form;
  } cases[] = {
      {posix, "/x", PathForm::absolute},
      {posix, "//srv/x", PathForm::absolute},
      {posix, "x/y", PathForm::relative},
      {posix, "../x", PathForm::relative},
      {posix, "", PathForm::relative},
      {posix, "C:x", PathForm::relative},  // a name like any other
      {posix, "C:\\x", PathForm::relative},
      {posix, "\\x", PathForm::relative},
      {windows, "C:\\x", PathForm::absolute},
      {windows, "c:/x", PathForm::absolute},
      {windows, "C:\\", PathForm::absolute},
      {windows, "C:x", PathForm::drive_relative},  // the current folder of drive C: no root
      {windows, "C:", PathForm::drive_relative},
      {windows, "\\x", PathForm::rooted},
      {windows, "/x", PathForm::rooted},
      {windows, "\\\\server\\share\\x", PathForm::absolute},
      {windows, "//server/share", PathForm::absolute},
      {windows, "\\\\?\\C:\\x", PathForm::absolute},
      {windows, "\\\\?\\UNC\\server\\share", PathForm::absolute},
      {windows, "\\\\.\\NUL", PathForm::absolute},
      {windows, "x\\y", PathForm::relative},
      {windows, "..\\x", PathForm::relative},
      {windows, "1:x", PathForm::relative},  // no drive letter
      {windows, "", PathForm::relative},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_form(c.path, c.rules), c.form) << name(c.rules) << " " << c.path;
    // Taken as written exactly when it has a root; "C:x" is read against the folder.
    EXPECT_EQ(is_absolute(c.path, c.rules), c.form == PathForm::absolute || c.form == PathForm::rooted)
        << name(c.rules) << " " << c.path;
  }
}

// The tools' join (arguments as they come) and the loop's (relative paths into the folder,
// "." and empty parts dropped) take the same paths as written.
TEST(PathJoins, AbsolutePathsReplaceTheFolderAndTheRestAreReadAgainstIt) {
  struct Case {
    PathRules rules;
    std::string folder, path, joined;
    const char* into_folder;  // join_relative, for paths that are not absolute
  } cases[] = {
      {posix, "/p", "src/a.c", "/p/src/a.c", "/p/src/a.c"},
      {posix, "/p/", "a.c", "/p/a.c", "/p/a.c"},
      {posix, "/p", "/etc/x", "/etc/x", nullptr},
      {posix, "/p", "./x//y/../z", "/p/./x//y/../z", "/p/x/y/../z"},
      {posix, "/p", ".", "/p/.", "/p"},
      {posix, "/", "a/b", "/a/b", "/a/b"},
      {posix, "", "a", "a", "/a"},
      {posix, "/p", "a\\b", "/p/a\\b", "/p/a\\b"},  // "\" is part of a name
      {posix, "/p", "C:x", "/p/C:x", "/p/C:x"},
      {windows, "C:/p", "src/a.c", "C:/p/src/a.c", "C:/p/src/a.c"},
      {windows, "C:\\p\\", "a.c", "C:\\p\\a.c", "C:\\p\\a.c"},
      {windows, "C:\\p\\", "src\\.\\a.py", "C:\\p\\src\\.\\a.py", "C:\\p\\src/a.py"},
      {windows, "C:\\p", "..\\x", "C:\\p/..\\x", "C:\\p/../x"},
      {windows, "C:/p", "D:\\x", "D:\\x", nullptr},
      {windows, "C:/p", "d:/y", "d:/y", nullptr},
      {windows, "C:/p", "\\\\server\\share", "\\\\server\\share", nullptr},
      {windows, "C:/p", "\\\\?\\C:\\x", "\\\\?\\C:\\x", nullptr},
      {windows, "C:/p", "\\x", "\\x", nullptr},
      {windows, "C:\\p", "C:rel", "C:\\p/C:rel", "C:\\p/C:rel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::join(c.folder, c.path, c.rules), c.joined) << name(c.rules) << " " << c.folder << " " << c.path;
    EXPECT_EQ(is_absolute(c.path, c.rules), c.into_folder == nullptr) << name(c.rules) << " " << c.path;
    if (c.into_folder) {
      EXPECT_EQ(join_relative(c.folder, c.path, c.rules), c.into_folder) << name(c.rules) << " " << c.folder << " " << c.path;
    }
  }
}

// How the file view tells an absolute path in the folder from one outside, before anything is
// resolved: by the texts, names without case and either separator by Windows' rules.
TEST(PathPrefixes, FolderHoldsAndTrailingSeparators) {
  struct Case {
    PathRules rules;
    std::string path, folder;
    bool holds;
  } cases[] = {
      {posix, "/p/a", "/p", true},
      {posix, "/p", "/p", true},
      {posix, "/p2/a", "/p", false},  // a sibling whose name starts the same
      {posix, "/P/a", "/p", false},
      {posix, "/p\\a", "/p", false},
      {posix, "/x", "/", true},  // the root holds everything
      {posix, "x", "/", false},
      {posix, "/p", "", false},
      {windows, "C:\\P\\a", "c:/p", true},
      {windows, "C:/p", "C:\\p", true},
      {windows, "C:\\p2", "C:\\p", false},
      {windows, "C:\\x", "C:\\", true},
      {windows, "D:\\x", "C:\\", false},
      {windows, "\\\\server\\share\\x", "\\\\server\\share", true},
      {windows, "\\\\server\\shared", "\\\\server\\share", false},
      {windows, "\\\\?\\C:\\p\\a", "\\\\?\\C:\\p", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(folder_holds(c.path, c.folder, c.rules), c.holds) << name(c.rules) << " " << c.path << " in " << c.folder;

  struct Trim {
    PathRules rules;
    std::string folder, trimmed;
  } trims[] = {
      {posix, "/p/", "/p"},      {posix, "/p//", "/p"},        {posix, "/", "/"},
      {posix, "//", "/"},        {posix, "/p\\", "/p\\"},      {windows, "C:\\p\\", "C:\\p"},
      {windows, "C:/p//", "C:/p"}, {windows, "C:\\", "C:\\"},  {windows, "C:/", "C:/"},
      {windows, "\\", "\\"},
  };
  for (const auto& t : trims)
    EXPECT_EQ(without_trailing_separators(t.folder, t.rules), t.trimmed) << name(t.rules) << " " << t.folder;
}

TEST(Confinement, ResolvedDotDotsAndLinks) {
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

