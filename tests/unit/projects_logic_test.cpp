// Folder tests of project registration, "~" expansion and the starter questions.
#include "backend/modules/projects/path_check.hpp"
#include "backend/modules/projects/questions.hpp"
#include "backend/platform/home.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/env.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#include "backend/platform/wide.hpp"

#include <random>

#include <windows.h>
#else
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using drovale::platform::expand_user;
using drovale::platform::path_text;
using drovale::platform::utf8_path;
using drovale::projects::validate_path;
using drovale::projects::PathProblem;
using drovale::test::set_env;

namespace {

// An unset variable gives nullopt rather than an empty string, so that TearDown can tell whether
// to restore HOME or remove it. The text is copied because the pointer from the environment may
// not outlive a later change to it.
std::optional<std::string> get_env(const char* name) {
#if defined(_WIN32)
  const wchar_t* value = ::_wgetenv(drovale::platform::to_wide(name).c_str());
  if (!value) return std::nullopt;
  return drovale::platform::from_wide(value);
#else
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

// A symbolic link at `where`; false where the system makes none (Wine).
bool make_link(const fs::path& target, const fs::path& where) {
#if defined(_WIN32)
  // MinGW's C++ library makes no links; Windows tells links to folders apart when making them.
  const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Wine answers success and makes no link: only one that is there as a link counts.
  return CreateSymbolicLinkW(where.wstring().c_str(), target.wstring().c_str(), flags) != 0 &&
         drovale::platform::file_facts(path_text(where), false).link;
#else
  // A missing target is not a directory, so the dangling link takes the second branch. Both calls
  // throw when they fail, which is why reaching the return means the link exists.
  if (fs::is_directory(target)) fs::create_directory_symlink(target, where);
  else fs::create_symlink(target, where);
  return true;
#endif
}

// Gives each test its own folder holding repo/src and repo/file.txt, plus "link" to repo and
// "dangling" to a name that is not created. HOME belongs to the whole process, so its value is
// saved last in SetUp and put back first in TearDown; tests may set it freely in between.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    // No mkdtemp there: random names until one is free.
    std::random_device random;
    for (;;) {
      fs::path p = fs::temp_directory_path() / ("projects_logic_" + std::to_string(random()));
      // create_directory returns false for a folder that already exists, which sends the loop on
      // to another name; other errors throw.
      if (fs::create_directory(p)) {
        root_ = fs::canonical(p);
        break;
      }
    }
#else
    char tmpl[] = "/tmp/projects_logic_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // The tests compare canonical results with paths built from root_. If the temporary folder
    // itself lay behind a link, those comparisons would fail without this step.
    root_ = fs::canonical(root_);
#endif
    fs::create_directories(root_ / "repo" / "src");
    std::ofstream(root_ / "repo" / "file.txt") << "x";
    // The second link is tried only after the first succeeds, so links_ is true only when both are
    // there.
    links_ = make_link(root_ / "repo", root_ / "link") && make_link(root_ / "gone", root_ / "dangling");
    old_home_ = get_env("HOME");
  }
  void TearDown() override {
    if (old_home_) set_env("HOME", *old_home_);
    else drovale::test::unset_env("HOME");
    std::error_code ec;
    // Without its permissions back, "locked" could not be emptied by an ordinary user. Tests that
    // make no such folder just leave an error in ec, which is ignored.
    fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
    // This uses the same whole_path form with which LongPaths and DeviceNames create their
    // folders. The error code keeps a failed removal from throwing out of the teardown.
    fs::remove_all(drovale::test::whole_path(root_), ec);
  }
  std::string str() const { return path_text(root_); }
  fs::path root_;
  bool links_ = false;
  std::optional<std::string> old_home_;
};

TEST_F(TempTree, ExpandUserForms) {
  // The trailing slash of HOME must go, or "~/a/b" would become "/home/someone//a/b". A tilde
  // further inside a path is plain text.
  set_env("HOME", "/home/someone/");
  EXPECT_EQ(expand_user("~"), "/home/someone");
  EXPECT_EQ(expand_user("~/a/b"), "/home/someone/a/b");
  EXPECT_EQ(expand_user("/abs/~/x"), "/abs/~/x");
  EXPECT_EQ(expand_user("rel/x"), "rel/x");
  EXPECT_EQ(expand_user(""), "");
  // Dropping the slash here leaves nothing in front of "/x", which is right for "~/x", but "~"
  // alone must still give "/" and not an empty path.
  set_env("HOME", "/");
  EXPECT_EQ(expand_user("~/x"), "/x");
  EXPECT_EQ(expand_user("~"), "/");

#if !defined(_WIN32)
  // Other users' homes come from the password database, which Windows does not have.
  struct passwd* pw = ::getpwuid(0);
  ASSERT_NE(pw, nullptr);
  std::string root_home = pw->pw_dir;
  EXPECT_EQ(expand_user(std::string("~") + pw->pw_name + "/src"), root_home + "/src");
  // An unknown user is no error: the text comes back as it was given.
  EXPECT_EQ(expand_user("~no_such_user_here/src"), "~no_such_user_here/src");
  // The six characters are the NUL, "x" and "/src". Read as a C string, the name would end at the
  // NUL and match a real user, so the whole text has to stay unexpanded.
  const std::string cut = std::string("~") + pw->pw_name + std::string("\0x/src", 6);
  EXPECT_EQ(expand_user(cut), cut);
#endif
}

TEST_F(TempTree, CanonicalFormsOfOneFolder) {
  const std::string want = path_text(root_ / "repo");
  set_env("HOME", root_);
  // Repeated slashes, "." and "..", and the home form are spellings of one folder, and must all
  // end in the same canonical text, without a trailing separator.
  std::vector<std::string> forms = {
      want,
      want + "/",
      want + "//",
      path_text(root_ / "repo" / "src" / ".."),
      str() + "//repo/./src/../",
      "~/repo",
  };
#if defined(_WIN32)
  // Either separator, any letter case, the extended form: the name the file system keeps.
  std::string forward = want, upper = want;
  for (char& c : forward)
    if (c == '\\') c = '/';
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes beyond ASCII can have as plain char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  forms.insert(forms.end(), {want + "\\", forward, forward + "/", upper, "\\\\?\\" + want, "~\\repo\\"});
#endif
  for (const std::string& given : forms) {
    auto r = validate_path(given);
    EXPECT_EQ(r.problem, PathProblem::none) << given;
    EXPECT_EQ(r.canonical, want) << given;
  }
}

TEST_F(TempTree, LinksResolveToTheirTarget) {
  if (!links_) GTEST_SKIP() << "Wine makes no symbolic links";
  const std::string want = path_text(root_ / "repo");
  set_env("HOME", root_);
  for (const std::string& given : {
           path_text(root_ / "link"),
           path_text(root_ / "link") + "/",
           std::string("~/link/"),
       }) {
    auto r = validate_path(given);
    EXPECT_EQ(r.problem, PathProblem::none) << given;
    EXPECT_EQ(r.canonical, want) << given;
  }
  // The link itself exists but its target does not, so this counts as not found. The expanded path
  // still names the link, for use in a message, while canonical stays empty.
  auto dangling = validate_path(path_text(root_ / "dangling"));
  EXPECT_EQ(dangling.problem, PathProblem::not_found);
  EXPECT_EQ(dangling.expanded, path_text(root_ / "dangling"));
  EXPECT_EQ(dangling.canonical, "");
}

// Letters beyond ASCII and spaces, in the folder and in the home folder, come back whole.
TEST_F(TempTree, FoldersWithAnyLetters) {
  const fs::path named = root_ / utf8_path("Проект 项目 x");
  fs::create_directories(named / "src");
  std::ofstream(named / utf8_path("файл.txt")) << "x";
  const std::string want = path_text(named);
  // Here the home folder itself has the non-ASCII name, so "~" alone tests that expansion keeps
  // those letters.
  set_env("HOME", named);
  for (const std::string& given : {want, want + "/src/..", std::string("~"), std::string("~/src/../")}) {
    auto r = validate_path(given);
    EXPECT_EQ(r.problem, PathProblem::none) << given;
    EXPECT_EQ(r.canonical, want) << given;
  }
  auto file = validate_path("~/файл.txt");
  EXPECT_EQ(file.problem, PathProblem::not_directory);
  // Expansion puts the home folder in place of "~" and leaves the rest as typed, so the forward
  // slash is expected on Windows too.
  EXPECT_EQ(file.expanded, want + "/файл.txt");
  EXPECT_EQ(validate_path(want + "/нет").problem, PathProblem::not_found);
}

// Past Windows' old 260-character limit.
TEST_F(TempTree, LongPaths) {
#if defined(_WIN32)
  if (drovale::test::under_wine())
    GTEST_SKIP() << "Wine names no final path longer than MAX_PATH";
#endif
  fs::path deep = root_;
  // Each of the first ten levels adds 23 characters with its separator and the last four add 24,
  // so 326 in all. The Cyrillic letters take two bytes each in UTF-8, which makes that 424 bytes;
  // the check below counts bytes.
  for (int i = 0; i < 14; ++i) deep /= utf8_path("уровень-" + std::to_string(i) + "-" + std::string(12, 'x'));
  fs::create_directories(drovale::test::whole_path(deep));
  const std::string long_path = path_text(deep);
  ASSERT_GT(long_path.size(), 300u);
  auto r = validate_path(long_path + "/");
  EXPECT_EQ(r.problem, PathProblem::none);
  EXPECT_EQ(r.canonical, long_path);
}

// Names that Windows keeps for devices are folders like any other.
TEST_F(TempTree, DeviceNames) {
  for (const char* name : {"con", "NUL", "aux.txt"}) {
    // Windows may read a plain "NUL" or "aux.txt" as the device, so the folder is made through
    // whole_path, while validate_path gets the ordinary text and must return it unchanged.
    fs::create_directory(drovale::test::whole_path(root_ / name));
    auto device = validate_path(path_text(root_ / name));
    EXPECT_EQ(device.problem, PathProblem::none) << name;
    EXPECT_EQ(device.canonical, path_text(root_ / name)) << name;
  }
}

#if defined(_WIN32)
TEST_F(TempTree, DrivesAndShares) {
  // The drive's root keeps its separator; a drive letter in either case is the same drive.
  const std::string drive = str().substr(0, 2);
  // The separator matters: "C:" alone means the current folder of that drive, "C:\" its root.
  auto r = validate_path(drive + "\\");
  EXPECT_EQ(r.problem, PathProblem::none);
  EXPECT_EQ(r.canonical, drive + "\\");
  std::string lower = path_text(root_ / "repo");
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  EXPECT_EQ(validate_path(lower).canonical, path_text(root_ / "repo"));
  // Two backslashes name neither a server nor a share.
  EXPECT_EQ(validate_path("\\\\").problem, PathProblem::not_found);
  EXPECT_EQ(validate_path("\\\\server-that-is-not-there\\share").problem, PathProblem::not_found);

  // The administrative share of the drive, when there is one (Wine has none).
  const std::string share = "\\\\localhost\\" + drive.substr(0, 1) + "$" + str().substr(2) + "\\repo";
  // For a root of C:\Temp\t the share reads \\localhost\C$\Temp\t\repo.
  auto unc = validate_path(share);
  if (unc.problem == PathProblem::not_found) GTEST_SKIP() << "no administrative share here (Wine)";
  EXPECT_EQ(unc.problem, PathProblem::none);
  EXPECT_FALSE(unc.canonical.starts_with("\\\\?\\")) << unc.canonical;
}
#endif

TEST_F(TempTree, RelativePathIsTakenFromWorkingDirectory) {
  auto old = fs::current_path();
  fs::current_path(root_);
  auto r = validate_path("repo/src/..");
  // The working directory is shared by the whole process, so it is put back before the checks.
  fs::current_path(old);
  EXPECT_EQ(r.problem, PathProblem::none);
  EXPECT_EQ(r.canonical, path_text(root_ / "repo"));
  EXPECT_EQ(r.expanded, "repo/src/..");
}

TEST_F(TempTree, FailuresReportTheExpandedPath) {
  set_env("HOME", root_);
  struct Case {
    std::string given, expanded;
    PathProblem problem;
  };
  const std::string r = str();
  // An empty path is not taken for the working directory. A file in the middle of a path gives
  // not_found, while a file at its end gives not_directory. In the NUL case 11 counts "/repo", the
  // NUL and "/gone": 5 + 1 + 5.
  for (const Case& c : {
           Case{"~/missing", r + "/missing", PathProblem::not_found},
           Case{"", "", PathProblem::not_found},
           Case{r + "/repo/file.txt/x", r + "/repo/file.txt/x", PathProblem::not_found},
           Case{r + "/repo/file.txt", r + "/repo/file.txt", PathProblem::not_directory},
           Case{"~/repo/file.txt", r + "/repo/file.txt", PathProblem::not_directory},
           // Cut at the NUL, the text would name the existing folder.
           Case{r + std::string("/repo\0/gone", 11), r + std::string("/repo\0/gone", 11), PathProblem::not_found},
       }) {
    auto got = validate_path(c.given);
    EXPECT_EQ(got.problem, c.problem) << c.given;
    EXPECT_EQ(got.expanded, c.expanded) << c.given;
    EXPECT_EQ(got.canonical, "") << c.given;
  }
}

// Root reads everything, so the permission cases run in a child that drops to "nobody".
TEST_F(TempTree, UnreadableAndUnsearchableFolders) {
#if defined(_WIN32)
  GTEST_SKIP() << "folder access lists: Wine keeps none";
#else
  fs::create_directories(root_ / "locked" / "inner");
  fs::create_directories(root_ / "writeonly");
  fs::permissions(root_, fs::perms::all);  // mkdtemp made it 0700
  // The inner folder had to be made before this, since afterwards an ordinary user could not reach
  // into "locked".
  fs::permissions(root_ / "locked", fs::perms::none);
  // Others may enter this folder but not list it, which is what sets not_readable apart from the
  // unreachable "inner" below.
  fs::permissions(root_ / "writeonly", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
  struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to switch users";

  // Dropping root cannot be undone, so a child does it and the test process keeps its rights for
  // the cleanup. The child answers by exit status, because failures recorded in its copy of the
  // test would not reach the parent. It leaves through _exit, so it does not run TearDown and
  // delete the shared tree.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    auto a = validate_path((root_ / "writeonly").string());
    if (a.problem != PathProblem::not_readable) ::_exit(11);
    auto b = validate_path((root_ / "locked" / "inner").string());  // parent not searchable
    if (b.problem != PathProblem::not_found) ::_exit(12);
    auto c = validate_path((root_ / "repo").string());
    if (c.problem != PathProblem::none) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to read. Otherwise 10 means the switch of user
  // failed, and 11 to 13 tell which folder gave the wrong answer.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(SuggestedQuestions, FixedListIsIntact) {
  using drovale::projects::SUGGESTED_QUESTIONS;
  // Repeated questions collapse in the set, so a duplicate replacing an entry would lower the
  // count.
  std::set<std::string_view> distinct(SUGGESTED_QUESTIONS.begin(), SUGGESTED_QUESTIONS.end());
  EXPECT_EQ(distinct.size(), 100u);
  EXPECT_EQ(SUGGESTED_QUESTIONS.front(),
            "Где находится главная точка входа приложения и как запускается процесс инициализации?");
  EXPECT_EQ(SUGGESTED_QUESTIONS[5],
            "Как реализована система логирования \u2014 какие уровни используются и куда пишутся логи?");
  EXPECT_EQ(SUGGESTED_QUESTIONS[69],
            "Как реализована система конфигурирования для разных окружений (dev, staging, prod)?");
  EXPECT_EQ(SUGGESTED_QUESTIONS.back(),
            "Какие узкие места в архитектуре могут стать проблемой при масштабировании?");
  int dashes = 0;
  // The comparison adds 1 for a question that has the dash, however many it holds.
  for (auto q : SUGGESTED_QUESTIONS) dashes += q.find("\u2014") != std::string_view::npos;
  EXPECT_EQ(dashes, 15);
}

TEST(SuggestedQuestions, DrawsAreDistinctMembersAndVary) {
  using drovale::projects::SUGGESTED_QUESTIONS;
  std::set<std::string_view> all(SUGGESTED_QUESTIONS.begin(), SUGGESTED_QUESTIONS.end());
  // Whole draws are kept in their order, so the same ten questions in another order count as a
  // different draw.
  std::set<std::vector<std::string>> seen;
  std::set<std::string> firsts;
  for (int i = 0; i < 50; ++i) {
    auto draw = drovale::projects::draw_suggested_questions();
    ASSERT_EQ(draw.size(), 10u);
    std::set<std::string> unique(draw.begin(), draw.end());
    EXPECT_EQ(unique.size(), 10u);
    for (auto& q : draw) EXPECT_TRUE(all.count(q)) << q;
    seen.insert(draw);
    firsts.insert(draw.front());
  }
  // 50 draws of 10 from 100: repeats or an always-same first item would mean a broken source.
  EXPECT_EQ(seen.size(), 50u);
  // With an even choice, 50 first items from 100 questions hold about 39 different ones on
  // average, so 20 leaves wide room for chance.
  EXPECT_GT(firsts.size(), 20u);
  // Asking for more than there is gives the whole list, not an error or repeats.
  EXPECT_EQ(drovale::projects::draw_suggested_questions(1000).size(), 100u);
}

}  // namespace
