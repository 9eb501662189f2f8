// What the tools do differently on Windows: reserved device names are files of the folder,
// drive letters, UNC paths and the case of names confine like any other path, CRLF files and
// non-ASCII names read as on other systems.
#include "backend/tools/paths.hpp"
#include "backend/tools/registry.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>

using namespace drovale::tools;
using drovale::tools::testing::EnvGuard;
using drovale::tools::testing::header;
using drovale::tools::testing::relative;
using drovale::tools::testing::run;
using drovale::tools::testing::TempTree;

namespace {

// Runs the tools on real temporary trees and compares complete answers, cutting the project folder
// out of most of them so that the expected texts hold wherever the tree lies. Other spellings of
// one path, in capitals or with backslashes, are made from the tree's own path and must be
// confined like the original. The search tests first point PATH at an empty folder, and EnvGuard
// puts the old value back at the end.
std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for bytes above 0x7F.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string backslashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string read_file(const TempTree& t, const std::string& rel) {
  // The path enters the JSON text unescaped. That works because path() writes "/"; a backslash
  // would start an escape.
  return relative(t, run("Read", R"({"file_path": ")" + t.path(rel) + "\"}", t));
}

}  // namespace

TEST(WindowsTools, ReservedNamesAreFilesOfTheFolderAndNeverBlock) {
  TempTree bin;  // no rg: the built-in search
  EnvGuard path("PATH", bin.str());
  TempTree t;
  t.file("NUL", "needle in nul\n");
  t.file("CON", "needle in con\n");
  // aux is reserved even with an extension, and here it lies in a subfolder.
  t.file("sub/aux.txt", "needle in aux\n");
  EXPECT_EQ(read_file(t, "NUL"), "File: NUL (lines 1-1 of 1)\n     1\tneedle in nul");
  EXPECT_EQ(read_file(t, "CON"), "File: CON (lines 1-1 of 1)\n     1\tneedle in con");
  EXPECT_EQ(read_file(t, "sub/aux.txt"), "File: sub/aux.txt (lines 1-1 of 1)\n     1\tneedle in aux");
  // Folders come before files, and files by name, so CON precedes NUL although it was written
  // later.
  EXPECT_EQ(run("Tree", "{}", t), "./\n├── sub/\n│   └── aux.txt\n├── CON\n└── NUL");
  // The search orders by path instead, which puts sub/aux.txt last where Tree draws sub/ first.
  EXPECT_EQ(relative(t, run("SearchContent", R"({"pattern": "needle", "output_mode": "content"})", t)),
            "Found 3 matches:\nCON:1:needle in con\nNUL:1:needle in nul\nsub/aux.txt:1:needle in aux");
  EXPECT_EQ(relative(t, run("SearchFiles", R"({"pattern": "**/aux.*"})", t)), "Found 1 files:\nsub/aux.txt");
}

TEST(WindowsTools, DrivesUncPathsAndCaseConfine) {
  TempTree outside;
  outside.file("secret.txt", "s\n");
  TempTree t;
  t.file("Src/a.txt", "a\n");
  const std::string p = t.str();
  struct Case {
    std::string location;
    bool inside;
  } cases[] = {
      {p + "/Src/a.txt", true},
      {upper(p) + "/SRC/A.TXT", true},              // names without case, as NTFS compares them
      {backslashes(p) + "\\src\\missing", true},    // either separator, missing parts kept
      {p + "/src/../Src/a.txt", true},
      {p + "/..", false},
      {p + "/src/../../x", false},
      {outside.path("secret.txt"), false},
      {p + "x/a.txt", false},                       // a sibling whose name starts the same
      {"C:\\Windows", false},
      {"\\\\server\\share\\x", false},
      {"\\\\.\\NUL", false},                       // a device path is no file of the project
      {"Z:/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within_project(c.location, p), c.inside) << c.location;
  // Case is ignored in the project folder as well as in the location.
  EXPECT_TRUE(is_within_project(p + "/Src/a.txt", upper(p)));
  EXPECT_TRUE(is_within_project("C:\\Windows", "C:\\"));  // a drive's root holds that drive
  EXPECT_FALSE(is_within_project("D:\\x", "C:\\"));
  // The file exists, but lying outside the project it is answered as not found, so the answer does
  // not give it away.
  EXPECT_EQ(run("Read", R"({"file_path": ")" + outside.path("secret.txt") + "\"}", t),
            "Error: File not found: " + outside.path("secret.txt"));
  // The answer repeats the path as it was asked for, not the spelling on disk.
  EXPECT_EQ(run("Read", R"({"file_path": ")" + upper(p) + "/SRC/A.TXT\"}", t),
            "File: " + upper(p) + "/SRC/A.TXT (lines 1-1 of 1)\n     1\ta");
}

TEST(WindowsTools, CrlfFilesAndNonAsciiNames) {
  TempTree bin;
  EnvGuard path("PATH", bin.str());
  TempTree t;
  const std::string name = "папка с пробелом/文件.txt";
  t.file(name, "first\r\nsecond needle  \r\nthird\r\n");
  // The carriage returns are gone, and so are the two spaces that ended the second line. The last
  // line end does not open a fourth line.
  EXPECT_EQ(read_file(t, name), "File: " + name + " (lines 1-3 of 3)\n     1\tfirst\n     2\tsecond needle\n     3\tthird");
  EXPECT_EQ(relative(t, run("SearchContent", R"({"pattern": "needle", "output_mode": "content"})", t)),
            "Found 1 matches:\n" + name + ":2:second needle");
  // The pattern's .TXT finds .txt, so case does not count in this match.
  EXPECT_EQ(relative(t, run("SearchFiles", R"({"pattern": "**/文件.TXT"})", t)), "Found 1 files:\n" + name);
  EXPECT_EQ(run("Tree", "{}", t), "./\n└── папка с пробелом/\n    └── 文件.txt");
}
