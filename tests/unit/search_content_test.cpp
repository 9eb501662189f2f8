// The SearchContent tool on both paths: `rg` as a child process (the real one, and a stand-in
// script that shows the exact arguments and odd output), and the built-in search without `rg`.
#include "backend/tools/search_content.hpp"
#include "backend/platform/process.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace drovale::tools;
using drovale::tools::testing::EnvGuard;
using drovale::tools::testing::header;
using drovale::tools::testing::relative;
using drovale::tools::testing::run;
using drovale::tools::testing::TempTree;

namespace {

std::string grep(const TempTree& t, const std::string& pattern, const std::string& extra = "") {
  return run("SearchContent", R"({"pattern": ")" + pattern + "\"" + extra + "}", t);
}

std::size_t line_count(const std::string& answer) {
  return static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '\n'));
}

// A search path without `rg`, for the built-in search.
class WithoutRg : public ::testing::Test {
 protected:
  TempTree bin;
  EnvGuard path{"PATH", bin.str()};
};

class WithRg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!drovale::platform::find_program("rg")) GTEST_SKIP() << "rg is not installed";
  }
};

// A stand-in `rg` first on the search path: prints what the script says.
class WithFakeRg : public ::testing::Test {
 protected:
#if defined(_WIN32)
  void SetUp() override { GTEST_SKIP() << "the stand-in rg is a shell script"; }
  void script(const std::string&) {}
#else
  void script(const std::string& body) {
    std::string p = bin.file("rg", "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
#endif
  TempTree bin;
  EnvGuard path{"PATH", bin.str() + ":/usr/bin:/bin"};
};

// 250 matching files without a head_limit: the default limit of 200 applies, on either path.
void expect_default_files_limit() {
  TempTree t;
  for (int i = 0; i < 250; ++i) t.file("m/f" + std::to_string(1000 + i) + ".txt", "needle\n");
  std::string answer = grep(t, "NEEDLE");
  EXPECT_EQ(header(answer), "Found 250 files (showing first 200):");
  EXPECT_EQ(line_count(answer), 200u);
  EXPECT_EQ(header(grep(t, "needle", R"(, "head_limit": 0)")), "Found 250 files (showing first 200):");
  EXPECT_EQ(header(grep(t, "needle", R"(, "head_limit": "300")")), "Found 250 files:");
}

void twelve_lines(const TempTree& t) {
  std::string s;
  for (int i = 1; i <= 12; ++i) s += "hit " + std::to_string(i) + "\n";
  t.file("twelve.txt", s);
}

// A NUL byte in a file's first 64 KiB makes it binary, as rg decides it: a search of the folder
// leaves it out (here the paths agree: no match in the sparse file of NUL bytes).
void expect_binary_files_left_out() {
  TempTree t;
  t.file("early.txt", "needle one\nx" + std::string(1, '\0') + "needle two\n");
  t.file("sparse.bin", std::string(300000, '\0'));
  const std::string text = t.file("text.txt", "needle\n");
  EXPECT_EQ(grep(t, "needle"), "Found 1 files:\n" + text);
  EXPECT_EQ(grep(t, "^\\\\x00*$"), "No matches found");
}

// A file that is not UTF-8, and a file whose name is not, cost neither search its answer: both
// find the same files, names shown with U+FFFD. (In a matching line rg's output shows U+FFFD
// where the built-in search drops the byte.)
std::string expect_undecodable_bytes_cost_no_answer(bool rg) {
  TempTree t;
  t.file("a.py", "hello \xff\n");
  t.file("plain.py", "hello\n");
#if defined(_WIN32)
  const bool bad_name = false;  // names are UTF-16 there: no such byte
#else
  const bool bad_name = true;
  std::ofstream(t.path("n\xff" "ame.py"), std::ios::binary) << "hello\n";
#endif
  std::vector<std::string> files{"a.py", "plain.py"};
  if (bad_name) files.push_back("n\uFFFD" "ame.py");
  std::sort(files.begin(), files.end());
  auto sorted_lines = [&](const std::string& answer) {
    std::vector<std::string> got;
    std::string body = relative(t, answer);
    body = body.substr(body.find('\n') + 1);
    for (std::size_t pos = 0; pos <= body.size();) {
      const std::size_t nl = std::min(body.find('\n', pos), body.size());
      got.push_back(body.substr(pos, nl - pos));
      pos = nl + 1;
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  const std::string found = grep(t, "hello");
  EXPECT_EQ(header(found), "Found " + std::to_string(files.size()) + " files:") << found;
  EXPECT_EQ(sorted_lines(found), files);
  std::vector<std::string> counts;
  for (const auto& f : files) counts.push_back(f + (rg ? ":1" : ": 1"));
  EXPECT_EQ(sorted_lines(grep(t, "hello", R"(, "output_mode": "count")")), counts);
  const std::string lines = grep(t, "hello", R"(, "output_mode": "content", "path": "a.py")");
  return lines.substr(lines.find('\n') + 1);
}

}  // namespace

// ---- the rg path ----

TEST_F(WithRg, FilesModeIsTheDefaultAndIsLimited) { expect_default_files_limit(); }

TEST_F(WithRg, ContentModeHeadLimitAndCharacterLimit) {
  TempTree t;
  twelve_lines(t);
  std::string answer = grep(t, "hit", R"(, "output_mode": "content", "head_limit": 5, "path": "twelve.txt")");
  EXPECT_EQ(answer, "Found 12 matches (showing first 5):\n1:hit 1\n2:hit 2\n3:hit 3\n4:hit 4\n5:hit 5");

  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "row " + std::string(100, 'w') + "\n";
  t.file("wide.txt", wide);
  for (const char* limit : {"0", "-4"}) {
    answer = grep(t, "row", std::string(R"(, "output_mode": "content", "path": "wide.txt", "head_limit": )") + limit);
    EXPECT_EQ(header(answer), "Found 600 matches:") << limit;
    EXPECT_EQ(answer.substr(answer.size() - 30), "\n... (truncated by char limit)");
  }
}

TEST_F(WithRg, LongPathsAreCutByCharactersButKeepTheLimitNote) {
  TempTree t;
  std::string deep = std::string(200, 'p') + "/" + std::string(200, 'q');
  for (int i = 0; i < 150; ++i) t.file(deep + "/" + std::string(200, 'r') + std::to_string(i), "needle\n");
  std::string answer = grep(t, "needle");
  EXPECT_EQ(header(answer), "Found 150 files (showing first 200):");
  EXPECT_EQ(answer.substr(answer.size() - 30), "\n... (truncated by char limit)");
}

TEST_F(WithRg, PatternsPathsAndCounts) {
  TempTree outside;
  outside.file("o.txt", "needle\n");
  TempTree t;
  t.file("a.txt", "-flag here\nneedle\nNeedle\n");
  EXPECT_EQ(relative(t, grep(t, "-flag")), "Found 1 files:\na.txt");
  EXPECT_EQ(relative(t, grep(t, "needle", R"(, "path": ".")")), "Found 1 files:\na.txt");
  EXPECT_EQ(grep(t, "needle", R"(, "path": ")" + outside.str() + "\""), "No matches found");
  EXPECT_EQ(grep(t, "needle", R"(, "path": "../)" + outside.root().filename().string() + "\""), "No matches found");
  EXPECT_EQ(grep(t, "(unclosed"), "Error: regex parse error: error: unclosed group");  // not "no matches"
  EXPECT_EQ(grep(t, "absent"), "No matches found");
  // A location that does not exist holds nothing (as without rg); only the pattern is refused.
  EXPECT_EQ(grep(t, "needle", R"(, "path": "nowhere")"), "No matches found");
  EXPECT_EQ(grep(t, "needle", R"(, "path": "nowhere/deeper.txt", "output_mode": "content")"), "No matches found");
  EXPECT_EQ(grep(t, "(unclosed", R"(, "path": "nowhere")"), "Error: regex parse error: error: unclosed group");
#if !defined(_WIN32)  // no pipes in folders on Windows
  ::mkfifo(t.path("pipe").c_str(), 0600);  // never handed to rg, which would wait on it
  EXPECT_EQ(grep(t, "needle", R"(, "path": "pipe")"), "No matches found");
#endif
  EXPECT_EQ(grep(t, "needle", R"(, "output_mode": "count", "path": "a.txt")"), "Match counts (1 files):\n2");
  EXPECT_EQ(relative(t, grep(t, "needle", R"(, "output_mode": "count")")), "Match counts (1 files):\na.txt:2");
  EXPECT_EQ(grep(t, "needle", R"(, "output_mode": "other", "path": "a.txt")"), "Found 2 matches:\n2:needle\n3:Needle");
  // A head_limit that is no number fails only once something was found.
  EXPECT_EQ(grep(t, "absent", R"(, "head_limit": "many")"), "No matches found");
  EXPECT_THROW(grep(t, "needle", R"(, "head_limit": "many")"), ToolError);
  EXPECT_THROW(grep(t, "needle", R"(, "path": 1)"), ToolError);
  EXPECT_EQ(run("SearchContent", R"({"pattern": 1})", t).rfind("Error: ", 0), 0u);
  EXPECT_EQ(run("SearchContent", R"({"pattern": null})", t), "Error: pattern must be a text, not null");
  // A NUL byte would cut the location short at the outside file, and the pattern short too.
  EXPECT_EQ(grep(t, "needle", R"(, "path": ")" + outside.path("o.txt") + R"(\u0000/../../)" +
                                  t.root().filename().string() + "\""),
            "No matches found");
  EXPECT_EQ(grep(t, "needle\\u0000absent"), "Error: embedded null byte: Invalid argument");
}

// A user's rg configuration must not make rg follow links out of the project or change the
// shape of its output, which the service relies on: rg runs on its own defaults.
TEST_F(WithRg, BinaryFilesAreLeftOut) { expect_binary_files_left_out(); }

TEST_F(WithRg, TheUsersRgConfigurationIsNotRead) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree outside;
  outside.file("secret.txt", "needle\n");
  TempTree t;
  t.file("a.txt", "x needle\n");
  t.link("out", outside.root());
  t.link("out.txt", outside.path("secret.txt"));
  EnvGuard config{"RIPGREP_CONFIG_PATH", outside.file("rgrc", "--follow\n--column\n--heading\n")};
  EXPECT_EQ(relative(t, grep(t, "needle", R"(, "output_mode": "content")")), "Found 1 matches:\na.txt:1:x needle");
  EXPECT_EQ(relative(t, grep(t, "needle")), "Found 1 files:\na.txt");
}

// ---- the exact command line and the handling of rg's output ----

TEST_F(WithFakeRg, CommandLinesByMode) {
  TempTree t;
  script(R"(for a in "$@"; do echo "[$a]"; done)");
  const std::string loc = "[" + t.str() + "]";
  struct Case {
    std::string extra, args;
  } cases[] = {
      {"", "[-l] [-i] [--] [-x] " + loc},
      {R"(, "output_mode": "count")", "[-c] [-i] [--] [-x] " + loc},
      {R"(, "output_mode": "content")", "[--no-heading] [-n] [-i] [--] [-x] " + loc},
      {R"(, "output_mode": "content", "-C": "3")", "[--no-heading] [-n] [-i] [-C] [3] [--] [-x] " + loc},
      {R"(, "output_mode": "content", "-C": 0)", "[--no-heading] [-n] [-i] [--] [-x] " + loc},
      {R"(, "output_mode": "files_with_matches", "-C": 2)", "[-l] [-i] [--] [-x] " + loc},
      {R"(, "output_mode": "odd", "-C": 2)", "[--no-heading] [-n] [-i] [--] [-x] " + loc},
      {R"(, "path": "sub dir")", "[-l] [-i] [--] [-x] [" + t.str() + "/sub dir]"},
  };
  for (const auto& c : cases) {
    std::string answer = grep(t, "-x", c.extra);
    std::string args = answer.substr(answer.find('\n') + 1);
    std::replace(args.begin(), args.end(), '\n', ' ');
    EXPECT_EQ(args, c.args) << c.extra;
  }
}

// One bad sequence costs one U+FFFD, never the answer; a character is whole again across pipe
// reads.
TEST_F(WithFakeRg, OutputIsDecodedWithReplacementAndLineEndsAreUnified) {
  TempTree t;
  script(R"(printf '\n  a.txt\r\nb.txt\rc.txt\n\n')");
  EXPECT_EQ(grep(t, "x"), "Found 3 files:\na.txt\nb.txt\nc.txt");
  struct Case {
    const char* printed;
    const char* answer;
  } cases[] = {
      {R"(ok\nbad\377\n)", "Found 2 files:\nok\nbad\uFFFD"},
      {R"(\342\202A)", "Found 1 files:\n\uFFFDA"},
      {R"(ab\360\237\230)", "Found 1 files:\nab\uFFFD"},
      {R"(\342A)", "Found 1 files:\n\uFFFDA"},
      {R"(\355\240\200)", "Found 1 files:\n\uFFFD\uFFFD\uFFFD"},
      {R"(caf\351 ok\n\303\251t\303\251\n)", "Found 2 files:\ncaf\uFFFD ok\n\u00e9t\u00e9"},
  };
  for (const auto& c : cases) {
    script(std::string("printf '") + c.printed + "'");
    EXPECT_EQ(grep(t, "x"), c.answer) << c.printed;
  }
}

// rg ends with status 2 when it refuses the pattern or cannot read: with nothing found, that is an
// error in rg's own words, never "No matches found".
TEST_F(WithFakeRg, RefusalsAreErrorsNotEmptyResults) {
  TempTree t;
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {R"(printf '  \n'; echo oops >&2; exit 2)", "Error: oops"},
      {R"(printf 'regex parse error:\n    (?<=a)b\n    ^^^^\nerror: look-around is not supported\n\nConsider --pcre2\n' >&2; exit 2)",
       "Error: regex parse error: error: look-around is not supported"},
      {"exit 2", "Error: rg failed with exit status 2"},
      {R"(printf 'a.txt\n'; echo 'rg: b: Permission denied' >&2; exit 2)", "Found 1 files:\na.txt"},
      {"echo quiet >&2; exit 1", "No matches found"},
      // Complaints about paths alone are not a refusal: nothing was found there.
      {"echo 'nowhere: No such file or directory (os error 2)' >&2; exit 2", "No matches found"},
      {"echo 'a: Permission denied (os error 13)' >&2; echo 'b: Is a directory (os error 21)' >&2; exit 2",
       "No matches found"},
      {"echo 'no digits (os error )' >&2; exit 2", "Error: no digits (os error )"},
      // rg writes a name as it is, line breaks included: only its last line ends as a path's complaint.
      {R"(printf 'odd\nname: Permission denied (os error 13)\n' >&2; exit 2)", "No matches found"},
  };
  for (const auto& c : cases) {
    script(c.body);
    EXPECT_EQ(grep(t, "x"), c.answer) << c.body;
  }
  // Paths too long to read get the built-in search's note, found or not.
  const std::string too_long = " (os error " + std::to_string(ENAMETOOLONG) + ")";
  script("echo 'd/d/d: name too long" + too_long + "' >&2; exit 2");
  EXPECT_EQ(grep(t, "x"), "No matches found\n(Part of the tree could not be read: 1 path is longer than the system allows)");
  script("printf 'a.txt\\n'; echo 'x/d: long" + too_long + "' >&2; echo 'y/d: long" + too_long + "' >&2; exit 2");
  EXPECT_EQ(grep(t, "x"),
            "Found 1 files:\na.txt\n(Part of the tree could not be read: 2 paths are longer than the system allows)");
  script("head -c 5000 /dev/zero | tr '\\0' 'e' >&2; exit 2");
  const std::string long_error = grep(t, "x");
  EXPECT_EQ(long_error, "Error: " + std::string(300, 'e') + "...");
}

TEST_F(WithRg, UndecodableBytesCostNoAnswer) {
  EXPECT_EQ(expect_undecodable_bytes_cost_no_answer(true), "1:hello \uFFFD");
}

TEST_F(WithRg, PatternsRgRefusesAreErrors) {
  TempTree t;
  t.file("a.txt", "ab\n");
  for (const char* pattern : {"(?<=a)b", "[", "(", "\\\\1"}) {
    const std::string answer = grep(t, pattern);
    EXPECT_TRUE(answer.starts_with("Error: regex parse error: error: ")) << pattern << ": " << answer;
    EXPECT_EQ(answer.find('\n'), std::string::npos) << answer;
  }
}

// ---- the built-in search ----

TEST_F(WithoutRg, FilesModeAndLimits) {
  expect_default_files_limit();
  TempTree t;
  EXPECT_THROW(grep(t, "absent", R"(, "head_limit": "many")"), ToolError);  // even with nothing found
}

TEST_F(WithoutRg, ContentLinesWithMergedContext) {
  TempTree t;
  std::string s;
  for (int i = 1; i <= 20; ++i) s += (i == 10 || i == 13 ? "match " : "line ") + std::to_string(i) + "  \n";
  t.file("f.txt", s);
  const std::string p = t.path("f.txt");
  std::string expected = "Found 8 matches:";
  for (int i = 8; i <= 15; ++i)
    expected += "\n" + p + ":" + std::to_string(i) + ":" + (i == 10 || i == 13 ? "match " : "line ") + std::to_string(i);
  EXPECT_EQ(grep(t, "MATCH", R"(, "output_mode": "content", "-C": 2)"), expected);
  EXPECT_EQ(grep(t, "match", R"(, "output_mode": "content", "path": "f.txt")"),
            "Found 2 matches:\n" + p + ":10:match 10\n" + p + ":13:match 13");
  EXPECT_EQ(grep(t, "match", R"(, "output_mode": "content", "head_limit": 1, "-C": 1)"),
            "Found 6 matches (showing first 1):\n" + p + ":9:line 9");
}

TEST_F(WithoutRg, CountsAndOtherModes) {
  TempTree t;
  t.file("a.txt", "x x x\ny\nX\n");
  t.file("b.txt", "nothing\n");
  EXPECT_EQ(grep(t, "x", R"(, "output_mode": "count")"), "Match counts (1 files):\n" + t.path("a.txt") + ": 2");
  EXPECT_EQ(grep(t, "x", R"(, "output_mode": "something")"), "Match counts (1 files):\n" + t.path("a.txt") + ": 2");
}

TEST_F(WithoutRg, WhatIsSearched) {
  DROVALE_SKIP_WITHOUT_LINKS();
  TempTree outside;
  outside.file("secret.txt", "needle\n");
  TempTree t;
  t.file(".env", "needle\n");
  t.file(".hidden/x.txt", "needle\n");
  t.file("node_modules/m.js", "needle\n");
  t.file("__pycache__/c.pyc", "needle\n");
  t.file("src/deep/d.txt", "needle\n");
  t.file("lib/l.txt", "needle\n");
  t.link("src/in.txt", t.root() / "lib/l.txt");
  t.link("src/out.txt", outside.path("secret.txt"));
  t.link("linked_dir", t.root() / "lib");
#if !defined(_WIN32)  // no pipes in folders on Windows
  ::mkfifo(t.path("src/pipe").c_str(), 0600);
#endif
  std::string answer = relative(t, grep(t, "needle"));
  std::vector<std::string> got;
  for (std::size_t pos = answer.find('\n') + 1; pos != 0;) {
    std::size_t nl = answer.find('\n', pos);
    got.push_back(answer.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(header(answer), "Found 4 files:");
  EXPECT_EQ(got, (std::vector<std::string>{".env", "lib/l.txt", "src/deep/d.txt", "src/in.txt"}));
  // A folder's own files come before its subfolders.
  answer = relative(t, grep(t, "needle", R"(, "path": "src")"));
  EXPECT_EQ(answer, "Found 2 files:\nsrc/in.txt\nsrc/deep/d.txt");
}

TEST_F(WithoutRg, UndecodableBytesCostNoAnswer) {
  EXPECT_TRUE(expect_undecodable_bytes_cost_no_answer(false).ends_with("a.py:1:hello"));
}

TEST_F(WithoutRg, TextRulesAndRegexDialect) {
  TempTree t;
  t.file("a.txt", "caf\xFF\xFE\xC3\xA9 ok\r\nline x\r\nÄPFEL\rend");
  const std::string p = t.path("a.txt");
  EXPECT_EQ(grep(t, "caf\xC3\xA9", R"(, "output_mode": "content")"), "Found 1 matches:\n" + p + ":1:caf\xC3\xA9 ok");
  EXPECT_EQ(grep(t, "x$", R"(, "output_mode": "content")"), "Found 1 matches:\n" + p + ":2:line x");
  EXPECT_EQ(grep(t, "\\\\r", R"(, "output_mode": "content")"), "No matches found");
  EXPECT_EQ(grep(t, "äpfel", R"(, "output_mode": "content")"), "Found 1 matches:\n" + p + ":3:ÄPFEL");
  EXPECT_EQ(grep(t, "^end", R"(, "output_mode": "count")"), "Match counts (1 files):\n" + p + ": 1");
  EXPECT_EQ(grep(t, "(unclosed").rfind("Error: invalid regex pattern: ", 0), 0u);
  EXPECT_EQ(run("SearchContent", R"({"pattern": null})", t), "Error: pattern must be a text, not null");
  // Every line ends in "\n" for the pattern, whatever ends it in the file.
  EXPECT_EQ(grep(t, "(x|pfel)\\n", R"(, "output_mode": "content")"),
            "Found 2 matches:\n" + p + ":2:line x\n" + p + ":3:ÄPFEL");
  EXPECT_EQ(grep(t, "needle", R"(, "path": "missing")"), "No matches found");
}

// ---- streaming: output of any size, read as it comes ----

TEST_F(WithFakeRg, LargeOutputIsCountedWhileOnlyWhatIsShownIsKept) {
  TempTree t;
  script("seq 1 300000");
  std::string answer = grep(t, "x", R"(, "output_mode": "content", "head_limit": 5)");
  EXPECT_EQ(answer, "Found 300000 matches (showing first 5):\n1\n2\n3\n4\n5");
  answer = grep(t, "x");
  EXPECT_EQ(header(answer), "Found 300000 files (showing first 200):");
  EXPECT_EQ(answer.substr(answer.size() - 4), "\n200");
  // White space at both ends of the whole output goes, however many pipe reads it spans.
  script("yes '' | head -n 70000; echo ' a.txt'; seq 1 3; yes ' ' | head -n 70000");
  EXPECT_EQ(grep(t, "x"), "Found 4 files:\na.txt\n1\n2\n3");
  // Bad bytes far into the output, and a sequence cut short at its very end.
  script(R"(head -c 100000 /dev/zero | tr '\0' '\n'; printf 'x\377\n')");
  EXPECT_EQ(grep(t, "x"), "Found 1 files:\nx\uFFFD");
  script(R"(head -c 99999 /dev/zero | tr '\0' '\n'; printf 'y\342\202')");
  EXPECT_EQ(grep(t, "x"), "Found 1 files:\ny\uFFFD");
  // A bad sequence right before a character the pipe cut in two decodes as in the whole output
  // (when the pieces come apart, which the pause makes likely but no answer depends on).
  script(R"(printf 'ab\340\342'; sleep 0.3; printf '\202\254\n')");
  EXPECT_EQ(grep(t, "x"), "Found 1 files:\nab\uFFFD\u20ac");
  script(R"(printf 'ab\360\237\342'; sleep 0.3; printf '\202\254\n')");
  EXPECT_EQ(grep(t, "x"), "Found 1 files:\nab\uFFFD\u20ac");
}

TEST_F(WithoutRg, FilesLargerThanABlockAnswerAsIfReadWhole) {
  // A "\r\n" split by the 1 MiB block boundary, an undecodable byte inside a word, and a last
  // line without a line end.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::string s = "needle first\n";
  int line = 1;
  while (s.size() + 8 < kBlock - 1) s += "abcdefg\n", ++line;
  const std::string zs(kBlock - 1 - s.size(), 'z');
  s += zs + "\r\n";  // "\r" is the block's last byte
  ++line;
  const int boundary = ++line;
  s += "needle after\r\n";
  while (s.size() < kBlock + kBlock / 2) s += "hij\r", ++line;
  const int broken = ++line;
  s += "nee\xFF" "dle broken\n";
  while (s.size() < 3 * kBlock) s += "klm\n", ++line;
  const int last = ++line;
  s += "needle last";
  TempTree t;
  const std::string p = t.file("big.txt", s);
  auto row = [&](int n, const std::string& text) { return "\n" + p + ":" + std::to_string(n) + ":" + text; };
  const std::string expected =
      "Found 4 matches:" + row(1, "needle first") + row(boundary, "needle after") + row(broken, "needle broken") +
      row(last, "needle last");
  // The plain pattern is searched block-wise, the others line by line: the answers agree.
  for (const char* pattern : {"needle", "(?:needle)", "needle|^needle$"})
    EXPECT_EQ(grep(t, pattern, R"(, "output_mode": "content")"), expected) << pattern;
  EXPECT_EQ(grep(t, "NEEDLE", R"(, "output_mode": "content", "-C": 1)"),
            "Found 10 matches:" + row(1, "needle first") + row(2, "abcdefg") + row(boundary - 1, zs) +
                row(boundary, "needle after") + row(boundary + 1, "hij") + row(broken - 1, "hij") +
                row(broken, "needle broken") + row(broken + 1, "klm") + row(last - 1, "klm") + row(last, "needle last"));
  EXPECT_EQ(grep(t, "needle", R"(, "output_mode": "count")"), "Match counts (1 files):\n" + p + ": 4");
}

TEST_F(WithoutRg, BinaryFilesAreLeftOutOrEndAtTheirFirstNul) {
  expect_binary_files_left_out();
  TempTree t;
  const std::string late = t.file("late.txt", "needle early\n" + std::string(200000, 'y') + '\0' + "needle late\n");
  EXPECT_EQ(grep(t, "needle", R"(, "output_mode": "content")"), "Found 1 matches:\n" + late + ":1:needle early");
}

// A line of many MiB is matched window by window: a match anywhere in it is found (also across
// the windows' seams), anchors keep their meaning, and only its beginning is kept.
TEST_F(WithoutRg, VeryLongLinesAreMatchedWithoutKeepingThem) {
  TempTree t;
  const std::size_t n = std::size_t{10} << 20;  // past the length up to which a line is kept
  std::string line(n, 'a');
  line.replace(n / 2, 6, "NEEDLE");
  line.replace((std::size_t{4} << 20) - 3, 6, "seam!!");  // across the end of the first window
  const std::string p = t.file("long.txt", "first\n" + line + "\nlast line needle\n");
  const std::pair<const char*, const char*> cases[] = {
      {"needle", "2"}, {"seam!!", "1"}, {"^aaa", "1"}, {"^seam", nullptr}, {"a$", "1"}, {"zzz", nullptr},
  };
  for (const auto& [pattern, count] : cases) {
    EXPECT_EQ(grep(t, pattern, R"(, "output_mode": "count")"),
              count ? "Match counts (1 files):\n" + p + ": " + count : std::string("No matches found"))
        << pattern;
  }
  const std::string shown = grep(t, "needle", R"(, "output_mode": "content", "head_limit": 1)");
  EXPECT_TRUE(shown.starts_with("Found 2 matches (showing first 1):\n" + p + ":2:aaaa")) << shown.substr(0, 80);
  EXPECT_LT(shown.size(), std::size_t{60000});  // the character limit, not the line's length
}

// Past the system's path length, neither search may answer as if nothing were there: both find
// what they can and end with the same note.
void expect_too_deep_is_not_a_silent_miss() {
  TempTree t;
  const std::string top = t.file("top.txt", "needle\n");
  drovale::tools::testing::DeepChain chain(t.root(), drovale::tools::testing::kDeepChain);
  ASSERT_TRUE(chain.made());
  const std::string answer = grep(t, "needle");
#if defined(_WIN32)
  // Past MAX_PATH only, which the extended form of paths reaches: found, or named.
  EXPECT_TRUE(answer.starts_with("Found 2 files") || answer.find("could not be read") != std::string::npos)
      << answer.substr(0, 200);
#else
  const std::string note = "\n(Part of the tree could not be read: 1 path is longer than the system allows)";
  EXPECT_EQ(answer, "Found 1 files:\n" + top + note);
  EXPECT_EQ(grep(t, "needle", R"(, "path": "d")"), "No matches found" + note);
#endif
}

TEST_F(WithoutRg, PathsTooLongToReadAreNamedNotMissed) { expect_too_deep_is_not_a_silent_miss(); }
TEST_F(WithRg, PathsTooLongToReadAreNamedNotMissed) { expect_too_deep_is_not_a_silent_miss(); }

// Every part of the built-in search keeps to the tool call's time limit.
TEST_F(WithoutRg, TimeLimitEndsABacktrackingSearch) {
  TempTree t;
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += std::string(20, 'a') + "b\n";  // each line decided, slowly
  t.file("many.txt", lines);
  TimeLimit limit(std::chrono::milliseconds(300));
  EXPECT_EQ(grep(t, "^(a+)+$", R"(, "output_mode": "content")"), "Error: Search timed out (60s)");
}

TEST_F(WithoutRg, UndecidableLinesAreRetriedThenNamed) {
  TempTree t;
  const std::string x = t.file("x.txt", std::string(5000, 'x') + "\n");
  EXPECT_EQ(header(grep(t, "^(x|xx)+y?$", R"(, "output_mode": "content")")), "Found 1 matches:");
  t.file("x.txt", "");
  const std::string m = t.file("m.js", "ok;\n;" + std::string(28, 'a') + "\n");
  EXPECT_EQ(grep(t, "(.+)+;", R"(, "output_mode": "content")"),
            "Error: could not decide whether the pattern matches " + m + ":2 (match limit exceeded)");
}

TEST_F(WithoutRg, BlockSearchAgreesWithLineByLine) {
  // Random lines over two blocks with every kind of line end and undecodable bytes; a pattern
  // wrapped in "(?:...)" is always tested line by line, the bare one block-wise.
  const char* pieces[] = {"ab", "c", "a", "\r", "\n", "\r\n", "xyz", "\xFF", "\xC3\xA9", " ", "AB", "b"};
  std::string s;
  std::uint32_t seed = 12345;
  while (s.size() < (std::size_t{5} << 19)) {
    seed = seed * 1103515245u + 12345u;
    s += pieces[(seed >> 16) % std::size(pieces)];
  }
  TempTree t;
  t.file("r.txt", s);
  for (const char* pattern : {"ab", "a.c", "\\\\bab\\\\b", "a[bc]+", "xyz|c a", "b\\\\w", "é ?a", "c*"}) {
    const std::string wrapped = std::string("(?:") + pattern + ")";
    EXPECT_EQ(grep(t, pattern, R"(, "output_mode": "content")"), grep(t, wrapped, R"(, "output_mode": "content")"))
        << pattern;
    EXPECT_EQ(grep(t, pattern, R"(, "output_mode": "count")"), grep(t, wrapped, R"(, "output_mode": "count")"))
        << pattern;
  }
}
