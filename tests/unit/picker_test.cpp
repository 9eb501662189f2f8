// The folder chooser's argument lists and the reading of its output on each system.
#include "backend/platform/picker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace drovale::platform;
using Kind = PickerOutcome::Kind;

namespace {

// The second argument reaches only kdialog, as its starting folder; "/h" appears in neither the
// macOS nor the Windows arguments.
TEST(PickerCandidates, ExactProgramsAndArguments) {
  auto mac = picker_candidates(PickerSystem::darwin, "/h");
  // Ends the test on a wrong count, since indexing an empty vector below would be undefined.
  ASSERT_EQ(mac.size(), 1u);
  EXPECT_EQ(mac[0].program, "osascript");
  EXPECT_EQ(mac[0].args, (std::vector<std::string>{
                             "-e", R"(POSIX path of (choose folder with prompt "Select project folder:"))"}));
  EXPECT_FALSE(mac[0].tolerant);

  auto win = picker_candidates(PickerSystem::windows, "/h");
  ASSERT_EQ(win.size(), 1u);
  EXPECT_EQ(win[0].program, "powershell");
  // The script sets UTF-8 output, with $false leaving out the byte order mark, so that non-ASCII
  // paths survive the pipe. A cancelled dialog prints nothing.
  EXPECT_EQ(win[0].args,
            (std::vector<std::string>{
                "-NoProfile", "-NonInteractive", "-Command",
                "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
                "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object "
                "System.Windows.Forms.FolderBrowserDialog; $f.Description = 'Select project folder'; "
                "$f.RootFolder = 'MyComputer'; if ($f.ShowDialog() -eq 'OK') { $f.SelectedPath }"}));

  auto other = picker_candidates(PickerSystem::other, "/home/me");
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0].program, "zenity");
  EXPECT_EQ(other[0].args,
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Select project folder"}));
  EXPECT_EQ(other[1].program, "kdialog");
  EXPECT_EQ(other[1].args, (std::vector<std::string>{"--getexistingdirectory", "/home/me"}));
  EXPECT_TRUE(other[0].only_if_on_path && other[0].tolerant && other[1].only_if_on_path);
}

// A non-zero status means no_path on macOS and Windows, but next on other systems, where
// picker_candidates offers a second program.
TEST(PickerOutput, RulesOfEachSystem) {
  struct Case {
    PickerSystem system;
    int status;
    std::string out;
    Kind kind;
    std::string path;
  };
  // Neither 0xff nor 0xfe can occur in valid UTF-8.
  const std::string bad = "/tmp/\xff\xfe";
  // Surrounding blanks go, Unicode ones such as U+3000 included. Trailing slashes are dropped on
  // macOS, so "/" becomes an empty path, but kept on other systems. A blank line is no_path on
  // Windows, yet an empty path on other systems.
  for (const Case& c : {
           Case{PickerSystem::darwin, 0, "/Users/me/code/\n", Kind::path, "/Users/me/code"},
           Case{PickerSystem::darwin, 0, "  /Users/me/x///  \n", Kind::path, "/Users/me/x"},
           Case{PickerSystem::darwin, 0, "/\n", Kind::path, ""},
           Case{PickerSystem::darwin, 1, "", Kind::no_path, ""},
           Case{PickerSystem::windows, 0, "C:\\Users\\me\\code\r\n", Kind::path, "C:\\Users\\me\\code"},
           Case{PickerSystem::windows, 0, "\r\n", Kind::no_path, ""},
           Case{PickerSystem::windows, 0, "C:\\d\xff\r\n", Kind::path, "C:\\d\xEF\xBF\xBD"},
           Case{PickerSystem::windows, 1, "C:\\x", Kind::no_path, ""},
           Case{PickerSystem::other, 0, "/home/me/code/\n", Kind::path, "/home/me/code/"},
           Case{PickerSystem::other, 0, "\n", Kind::path, ""},
           Case{PickerSystem::other, 0, "\u3000/home/\u00e9t\u00e9\u00a0\n", Kind::path, "/home/\u00e9t\u00e9"},
           Case{PickerSystem::other, 1, "", Kind::next, ""},
           Case{PickerSystem::other, 0, bad, Kind::next, ""},
       }) {
    auto got = interpret_picker_output(c.system, c.status, c.out);
    EXPECT_EQ(got.kind, c.kind) << c.out;
    EXPECT_EQ(got.path, c.path) << c.out;
  }
  // Undecodable output differs by system: macOS throws, Windows puts U+FFFD (EF BF BD) in place of
  // the bad byte, and the others answer next.
  EXPECT_THROW(interpret_picker_output(PickerSystem::darwin, 0, bad), std::runtime_error);
}

}  // namespace
