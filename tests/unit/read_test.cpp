// The Read tool: windows, notes, reminders, line ends, decoding, the character limit, failures,
// and that the streamed reading answers exactly what reading the whole file would.
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/char_limit.hpp"
#include "backend/tools/read.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace drovale::tools;
namespace text = drovale::text;
using drovale::tools::testing::EnvGuard;
using drovale::tools::testing::header;
using drovale::tools::testing::run;
using drovale::tools::testing::TempTree;

namespace {

std::string numbered_lines(int count, const std::string& stem = "line ") {
  std::string s;
  for (int i = 1; i <= count; ++i) s += stem + std::to_string(i) + "\n";
  return s;
}

// The extra text is pasted right after the file_path value, so it must begin with a comma and hold
// whole JSON members, as in R"(, "offset": 5)".
std::string read_file(const TempTree& t, const std::string& rel, const std::string& extra = "") {
  return run("Read", R"({"file_path": ")" + t.path(rel) + "\"" + extra + "}", t);
}

// What reading the whole file at once gives for a window (the algorithm taken literally).
std::string whole_file_answer(const std::string& location, const std::string& bytes, std::int64_t offset,
                              std::int64_t limit) {
  // Decoding comes before splitting, so the lines already hold U+FFFD in place of undecodable
  // bytes, and the character limit further down counts those replacements.
  std::string text = text::decode_replace(bytes);
  std::vector<std::string> lines;
  std::string cur;
  // True while characters have come since the last line end. It keeps a final line without an end,
  // and adds no empty line after a final "\n": "a" and "a\n" both give one line, "" gives none.
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(cur);
      cur.clear();
      open = false;
      // A "\r\n" pair is one line end, so its "\n" is skipped here. In "b\r\r\n" the first "\r"
      // ends b and the pair then ends an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(cur);
  const std::int64_t n = static_cast<std::int64_t>(lines.size());
  std::int64_t start = std::max<std::int64_t>(0, offset - 1), end = std::min(n, start + limit);
  std::string body;
  for (std::int64_t i = start; i < end; ++i) {
    char num[32];
    std::snprintf(num, sizeof num, "%6lld\t", static_cast<long long>(i + 1));
    if (i > start) body += "\n";
    // Only the line's own text is stripped, before it joins the number, so a blank line still
    // shows its number and tab.
    body += num + std::string(text::rstrip(lines[static_cast<std::size_t>(i)]));
  }
  // The limit applies to the body alone. The header is built afterwards and does not count towards
  // the 100000 characters.
  bool cut = cut_to_char_limit(body, 100000);
  std::string head = "File: " + location + " (lines " + std::to_string(start + 1) + "-" + std::to_string(end) + " of " +
                     std::to_string(n) + ")";
  std::vector<std::string> notes;
  if (cut) notes.push_back("output truncated at 100000 chars");
  // The note depends on the limit being exactly 100, which is also the default: 50 lines of 150
  // leave more to read, yet get no note.
  if (end < n && limit == 100) notes.push_back("use offset/limit to read more");
  if (!notes.empty()) head += " [" + notes[0] + (notes.size() > 1 ? "; " + notes[1] : "") + "]";
  return head + "\n" + body;
}

}  // namespace

TEST(Read, WindowsAndTheReadMoreNote) {
  TempTree t;
  t.file("101.txt", numbered_lines(101));
  t.file("150.txt", numbered_lines(150));
  const std::string f101 = t.path("101.txt"), f150 = t.path("150.txt");
  struct Case {
    std::string file, extra, header;
  } cases[] = {
      {"101.txt", "", "File: " + f101 + " (lines 1-100 of 101) [use offset/limit to read more]"},
      {"101.txt", R"(, "offset": 101)", "File: " + f101 + " (lines 101-101 of 101)"},
      {"101.txt", R"(, "offset": 0)", "File: " + f101 + " (lines 1-100 of 101) [use offset/limit to read more]"},
      {"101.txt", R"(, "offset": -5, "limit": 3)", "File: " + f101 + " (lines 1-3 of 101)"},
      {"150.txt", R"(, "limit": 100)", "File: " + f150 + " (lines 1-100 of 150) [use offset/limit to read more]"},
      {"150.txt", R"(, "limit": 50)", "File: " + f150 + " (lines 1-50 of 150)"},
      {"150.txt", R"(, "limit": "20")", "File: " + f150 + " (lines 1-20 of 150)"},
      {"150.txt", R"(, "limit": 20.9, "offset": "141")", "File: " + f150 + " (lines 141-150 of 150)"},
      {"150.txt", R"(, "limit": 0, "offset": false)", "File: " + f150 + " (lines 1-100 of 150) [use offset/limit to read more]"},
      {"150.txt", R"(, "limit": true, "offset": 150)", "File: " + f150 + " (lines 150-150 of 150)"},
      {"150.txt", R"(, "limit": -3, "offset": 10)", "File: " + f150 + " (lines 10-6 of 150)"},
  };
  for (const auto& c : cases) EXPECT_EQ(header(read_file(t, c.file, c.extra)), c.header) << c.extra;

  EXPECT_EQ(read_file(t, "101.txt", R"(, "offset": 100, "limit": 2)"),
            "File: " + f101 + " (lines 100-101 of 101)\n   100\tline 100\n   101\tline 101");
  EXPECT_EQ(read_file(t, "101.txt", R"(, "offset": 102)"),
            "File: " + f101 + "\n<system-reminder>The file exists but is shorter than the provided offset. Requested "
            "offset: 102, actual file length: 101 lines.</system-reminder>");
  // Arguments the tool does not know change nothing in the answer, whatever their type.
  EXPECT_EQ(read_file(t, "101.txt", R"(, "offset": 5, "unknown": [1])"), read_file(t, "101.txt", R"(, "offset": 5)"));
}

TEST(Read, EmptyFilesAndSingleLineEnds) {
  TempTree t;
  t.file("empty.txt");
  t.file("lf.txt", "\n");
  const std::string empty = "File: " + t.path("empty.txt") +
                            "\n<system-reminder>Warning: the file exists but the contents are empty.</system-reminder>";
  EXPECT_EQ(read_file(t, "empty.txt"), empty);
  EXPECT_EQ(read_file(t, "empty.txt", R"(, "offset": 500)"), empty);
  EXPECT_EQ(read_file(t, "empty.txt", R"(, "offset": "abc")"), empty);  // the empty-file answer comes first
  // A lone "\n" is one empty line, not an empty file, so it gets a numbered row instead of the
  // warning.
  EXPECT_EQ(read_file(t, "lf.txt"), "File: " + t.path("lf.txt") + " (lines 1-1 of 1)\n     1\t");
}

// In the last case the number of U+FFFD follows where each sequence breaks. E2 82 is a good
// beginning cut short and gives one; 80 cannot follow F0, so F0 80 gives two; ED A0 80 would be a
// surrogate and gives three.
TEST(Read, LineEndsWhiteSpaceAndDecoding) {
  TempTree t;
  struct Case {
    const char* bytes;
    const char* body;
  } cases[] = {
      {"a\r\nb  \t\r\nc", "     1\ta\n     2\tb\n     3\tc"},
      {"a\rb\r\r\n", "     1\ta\n     2\tb\n     3\t"},
      {"x \xE3\x80\x80\xC2\xA0\x1F\nnext\xE2\x80\x8B", "     1\tx\n     2\tnext\xE2\x80\x8B"},  // U+200B stays
      {"\xEF\xBB\xBFstart\n", "     1\t\xEF\xBB\xBFstart"},                                   // the BOM stays
      {"bad\xFF|\xE2\x82|\xF0\x80|\xED\xA0\x80!", "     1\tbad\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
                                                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "f" + std::to_string(i++) + ".txt";
    t.file(name, c.bytes);
    std::string answer = read_file(t, name);
    // The header names a different file in each case, so only what follows the first line end is
    // compared.
    EXPECT_EQ(answer.substr(answer.find('\n') + 1), c.body) << c.bytes;
  }
}

TEST(Read, SevenDigitLineNumbersTakeTheRoomTheyNeed) {
  TempTree t;
  // A million line ends and a last line without one make 1000001 lines, so the window crosses from
  // six-digit to seven-digit numbers.
  t.file("big.txt", std::string(1000000, '\n') + "last");
  EXPECT_EQ(read_file(t, "big.txt", R"(, "offset": 999999)"),
            "File: " + t.path("big.txt") + " (lines 999999-1000001 of 1000001)\n999999\t\n1000000\t\n1000001\tlast");
}

TEST(Read, CharacterLimitCutsBackToWholeLines) {
  TempTree t;
  // 150 lines of 1500 characters: 100 of them hold more than 100000 characters.
  std::string wide;
  // The letter changes from line to line, so the last line kept can be told by its first
  // character.
  for (int i = 0; i < 150; ++i) wide += std::string(1500, 'a' + i % 26) + "\n";
  t.file("wide.txt", wide);
  std::string answer = read_file(t, "wide.txt");
  EXPECT_EQ(header(answer), "File: " + t.path("wide.txt") +
                                " (lines 1-100 of 150) [output truncated at 100000 chars; use offset/limit to read more]");
  std::string body = answer.substr(answer.find('\n') + 1);
  // A row takes 6 digits and blanks, a tab, 1500 letters and a line end: 1508 characters. 66 rows
  // without the final line end make 99527; a 67th would bring that to 101035, over the limit.
  EXPECT_EQ(text::count_chars(body), 66u * 1508 - 1);  // 66 whole numbered lines fit
  // Eight characters cover the number, the tab and the first letter. Row 66 was written with i =
  // 65, and 65 % 26 = 13 gives "n".
  EXPECT_EQ(body.substr(body.rfind('\n') + 1, 8), "    66\t" + std::string(1, 'a' + 65 % 26));

  // One line alone beyond the limit is cut in its middle, at exactly the limit; non-ASCII
  // characters count once each.
  t.file("one.txt", std::string(40000, 'x') + std::string(40000, ' ') + "\xC3\xA9" + std::string(70000, 'y') + "\n");
  answer = read_file(t, "one.txt");
  EXPECT_EQ(header(answer), "File: " + t.path("one.txt") + " (lines 1-1 of 1) [output truncated at 100000 chars]");
  body = answer.substr(answer.find('\n') + 1);
  EXPECT_EQ(text::count_chars(body), 100000u);
  // The number and tab take 7 bytes and the ASCII part 80000, so the two-byte character starts at
  // byte 80007. Finding it there shows that the blanks in mid-line were kept.
  EXPECT_EQ(body.substr(80007, 2), "\xC3\xA9");
}

TEST(Read, StreamingAnswersWhatTheWholeFileGives) {
  TempTree t;
  // The boundary cases are built around this size. If the reader's chunks had another size they
  // would still pass, but would no longer test a split.
  const std::size_t chunk = 1 << 20;
  struct Case {
    std::string name, bytes;
    std::int64_t offset, limit;
  };
  std::vector<Case> cases;
  // "\r\n" split across the reader's chunk boundary, and a lone "\r" right at it.
  std::string split = std::string(chunk - 1, 'a') + "\r\nb\n";
  cases.push_back({"split_crlf", split, 1, 5});
  // Same bytes, but now the long line lies before the window, so the pair must also count as one
  // end while lines are skipped.
  cases.push_back({"split_crlf_skip", split, 2, 5});
  cases.push_back({"lone_cr", std::string(chunk - 1, 'a') + "\rb\rc", 2, 100});
  // A window line far longer than the answer may hold, with white space after the kept part:
  // first only white space (stripped), then a late visible character (nothing stripped).
  cases.push_back({"ws_tail", std::string(450000, 'q') + std::string(300000, ' ') + "\xE3\x80\x80\n" + "z\n", 1, 100});
  cases.push_back({"late_char", std::string(450000, 'q') + std::string(300000, ' ') + "!\nz\n", 1, 100});
  // A multi-byte character straddling where the kept part ends.
  for (int shift = 0; shift < 4; ++shift) {
    // Each shift moves the three-byte characters one byte earlier, so byte 400008 falls on the
    // first, second and third byte of a character, then on the first byte of the next.
    std::string s = std::string(400008 - shift, 'k');
    for (int i = 0; i < 3000; ++i) s += "\xE2\x80\x80";
    cases.push_back({"straddle" + std::to_string(shift), s + "\nend", 1, 100});
  }
  cases.push_back({"end_window", numbered_lines(3000, "row "), 2950, 100});
  cases.push_back({"past_window", numbered_lines(30, "r"), 10, 5});
  for (const auto& c : cases) {
    std::string path = t.file(c.name, c.bytes);
    std::string got = run("Read", R"({"file_path": ")" + path + R"(", "offset": )" + std::to_string(c.offset) +
                                      R"(, "limit": )" + std::to_string(c.limit) + "}",
                          t);
    EXPECT_EQ(got, whole_file_answer(path, c.bytes, c.offset, c.limit)) << c.name;
  }
}

TEST(Read, WhiteSpaceBeyondTheKeptPartOfALongLine) {
  // A line of blanks longer than the kept part is stripped to nothing only when what follows is
  // white space too: every white-space character of several bytes, look-alikes that are not
  // white space, and bad or cut sequences.
  TempTree t;
  // Far more blanks than the answer can hold: if the tail is white space the row is just its
  // number and tab, otherwise the blanks stay and the answer is cut with a note.
  const std::string head(450000, ' ');
  const char* tails[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a", "\u2028", "\u2029",
                         "\u202f", "\u205f", "\u3000", " \x1c\x1f\t", "\u0086", "\u1681", "\u200b", "\u2060",
                         "\u3001", "\u180e", "\ufeff", "\U0001F600", "\xe2\x80", "\xe2\x20", "\x80", "\xff",
                         "\xe3\x80\x80\xe3\x80"};
  int n = 0;
  for (std::string tail : tails) {
    std::string bytes = head + "  " + tail + "\nz\n";
    std::string path = t.file("tail" + std::to_string(n++), bytes);
    // The counter has already moved on when a failure prints it, so a printed 5 means the file
    // tail4.
    EXPECT_EQ(run("Read", R"({"file_path": ")" + path + R"(", "limit": 1})", t), whole_file_answer(path, bytes, 1, 1))
        << n;
  }
}

TEST(Read, NumbersThatAreNotNumbers) {
  TempTree t;
  t.file("f.txt", "a\nb\n");
  EXPECT_EQ(read_file(t, "f.txt", R"(, "offset": "abc")"), "Error: offset must be a number, not the text \"abc\"");
  EXPECT_EQ(read_file(t, "f.txt", R"(, "limit": [1])"), "Error: limit must be a number, not an array");
  // The offset is compared before the limit is used.
  EXPECT_EQ(header(read_file(t, "f.txt", R"(, "limit": "x", "offset": 9)")), "File: " + t.path("f.txt"));
}

TEST(Read, NotFoundOutsideAndOtherFailures) {
  TempTree outside;
  // The file really exists, so "File not found" below means a refusal and not a missing file.
  outside.file("secret.txt", "s\n");
  TempTree t;
  t.dir("sub");
  const bool links = drovale::tools::testing::links_available();  // not under Wine
  if (links) {
    t.link("escape", outside.path("secret.txt"));
    t.link("dangling", t.root() / "nowhere");
  }
#if !defined(_WIN32)  // no pipes in folders on Windows
  ::mkfifo(t.path("pipe").c_str(), 0600);
#endif

  // From sub, two steps up lead to the folder that holds this tree. With both trees side by side
  // there, the path reaches the outside file.
  const std::string climbing = t.path("sub/../../") + outside.root().filename().string() + "/secret.txt";
  EXPECT_EQ(run("Read", R"({"file_path": ")" + climbing + "\"}", t), "Error: File not found: " + climbing);
  if (links) {
    EXPECT_EQ(read_file(t, "escape"), "Error: File not found: " + t.path("escape"));
  }
  EXPECT_EQ(read_file(t, "missing.txt"), "Error: File not found: " + t.path("missing.txt"));
  if (links) {
    EXPECT_EQ(read_file(t, "dangling"), "Error: File not found: " + t.path("dangling"));
  }
  EXPECT_EQ(run("Read", "{}", t), "Error: File not found: ");
  // A NUL byte would end the path at the outside file once it is opened.
  const std::string nul_path = outside.path("secret.txt") + std::string(1, '\0') + "/../../" + t.root().filename().string();
  // Taken as text, the two ".." steps drop "secret.txt\0" and the outside folder, and the path
  // seems to end inside the project. The message repeats the path with its NUL byte.
  EXPECT_EQ(run("Read", R"({"file_path": ")" + outside.path("secret.txt") + R"(\u0000/../../)" +
                            t.root().filename().string() + "\"}", t),
            "Error: File not found: " + nul_path);
  EXPECT_EQ(read_file(t, "sub"), "Error: [Errno 21] Is a directory: '" + t.path("sub") + "'");
#if !defined(_WIN32)  // no pipes in folders on Windows
  // Opening a pipe for reading waits for a writer, and there is none here, so a plain open would
  // hang the test.
  EXPECT_EQ(read_file(t, "pipe"), "Error: Not a regular file: " + t.path("pipe"));  // and no blocking
#endif
  // A file_path of the wrong type throws, while a missing one, as above, is answered as an empty
  // path.
  EXPECT_THROW(run("Read", R"({"file_path": 5})", t), ToolError);
  EXPECT_THROW(run("Read", R"({"file_path": null})", t), ToolError);

#if !defined(_WIN32)  // refusals there come from access lists, which Wine does not keep
  if (::geteuid() != 0) {  // root reads everything
    t.file("locked.txt", "x");
    ::chmod(t.path("locked.txt").c_str(), 0);
    EXPECT_EQ(read_file(t, "locked.txt"), "Error: [Errno 13] Permission denied: '" + t.path("locked.txt") + "'");
  }
#endif
}

TEST(Read, HomeIsExpandedAndShownExpanded) {
  TempTree t;
  t.file("notes.txt", "hello\n");
  // With HOME set to the tree's root, "~/notes.txt" lies inside the project and can be read.
  EnvGuard home("HOME", t.str());
  EXPECT_EQ(run("Read", R"({"file_path": "~/notes.txt"})", t),
            "File: " + t.path("notes.txt") + " (lines 1-1 of 1)\n     1\thello");
}
