// Folder tests of project registration, "~" expansion and the starter questions.
#include "backend/modules/projects/path_check.hpp"
#include "backend/modules/projects/questions.hpp"
#include "backend/platform/home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using drovale::platform::expand_user;
using drovale::projects::validate_path;
using drovale::projects::PathProblem;

namespace {

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/projects_logic_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    root_ = fs::canonical(root_);
    fs::create_directories(root_ / "repo" / "src");
    std::ofstream(root_ / "repo" / "file.txt") << "x";
    fs::create_directory_symlink(root_ / "repo", root_ / "link");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
    const char* home = std::getenv("HOME");
    old_home_ = home ? std::optional<std::string>(home) : std::nullopt;
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  std::optional<std::string> old_home_;
};

TEST_F(TempTree, ExpandUserForms) {
  ::setenv("HOME", "/home/someone/", 1);
  EXPECT_EQ(expand_user("~"), "/home/someone");
  EXPECT_EQ(expand_user("~/a/b"), "/home/someone/a/b");
  EXPECT_EQ(expand_user("/abs/~/x"), "/abs/~/x");
  EXPECT_EQ(expand_user("rel/x"), "rel/x");
  EXPECT_EQ(expand_user(""), "");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(expand_user("~/x"), "/x");
  EXPECT_EQ(expand_user("~"), "/");

  struct passwd* pw = ::getpwuid(0);
  ASSERT_NE(pw, nullptr);
  std::string root_home = pw->pw_dir;
  EXPECT_EQ(expand_user(std::string("~") + pw->pw_name + "/src"), root_home + "/src");
  EXPECT_EQ(expand_user("~no_such_user_here/src"), "~no_such_user_here/src");
  const std::string cut = std::string("~") + pw->pw_name + std::string("\0x/src", 6);
  EXPECT_EQ(expand_user(cut), cut);
}

TEST_F(TempTree, CanonicalFormsOfOneFolder) {
  const std::string want = (root_ / "repo").string();
  ::setenv("HOME", root_.c_str(), 1);
  for (const std::string& given : {
           want,
           want + "/",
           want + "//",
           (root_ / "link").string(),
           (root_ / "link").string() + "/",
           (root_ / "repo" / "src" / "..").string(),
           root_.string() + "//repo/./src/../",
           std::string("~/repo"),
           std::string("~/link/"),
       }) {
    auto r = validate_path(given);
    EXPECT_EQ(r.problem, PathProblem::none) << given;
    EXPECT_EQ(r.canonical, want) << given;
  }
}

TEST_F(TempTree, RelativePathIsTakenFromWorkingDirectory) {
  auto old = fs::current_path();
  fs::current_path(root_);
  auto r = validate_path("repo/src/..");
  fs::current_path(old);
  EXPECT_EQ(r.problem, PathProblem::none);
  EXPECT_EQ(r.canonical, (root_ / "repo").string());
  EXPECT_EQ(r.expanded, "repo/src/..");
}

TEST_F(TempTree, FailuresReportTheExpandedPath) {
  ::setenv("HOME", root_.c_str(), 1);
  struct Case {
    std::string given, expanded;
    PathProblem problem;
  };
  const std::string r = root_.string();
  for (const Case& c : {
           Case{"~/missing", r + "/missing", PathProblem::not_found},
           Case{"", "", PathProblem::not_found},
           Case{r + "/dangling", r + "/dangling", PathProblem::not_found},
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
  fs::create_directories(root_ / "locked" / "inner");
  fs::create_directories(root_ / "writeonly");
  fs::permissions(root_, fs::perms::all);  // mkdtemp made it 0700
  fs::permissions(root_ / "locked", fs::perms::none);
  fs::permissions(root_ / "writeonly", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
  struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to switch users";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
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
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SuggestedQuestions, FixedListIsIntact) {
  using drovale::projects::SUGGESTED_QUESTIONS;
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
  for (auto q : SUGGESTED_QUESTIONS) dashes += q.find("\u2014") != std::string_view::npos;
  EXPECT_EQ(dashes, 15);
}

TEST(SuggestedQuestions, DrawsAreDistinctMembersAndVary) {
  using drovale::projects::SUGGESTED_QUESTIONS;
  std::set<std::string_view> all(SUGGESTED_QUESTIONS.begin(), SUGGESTED_QUESTIONS.end());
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
  EXPECT_GT(firsts.size(), 20u);
  EXPECT_EQ(drovale::projects::draw_suggested_questions(1000).size(), 100u);
}

}  // namespace
