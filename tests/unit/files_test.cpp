// File-system calls of the tools by UTF-8 path: the extended form of Windows paths on every
// host, under Windows the calls themselves with names no ordinary Windows path can reach, and
// elsewhere what the POSIX calls make of files, folders, pipes and links.
#include "backend/platform/files.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "backend/platform/wide.hpp"

#include <windows.h>
#include <io.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

using drovale::platform::extended_path;

// Windows does not normalize a path that starts with "\\?\", so separators, empty parts, "." and
// ".." must be settled before the prefix goes on. For "C:\a\..\..\..\Windows" the first ".."
// removes "a" and the other two have nothing left to remove. A path already in that form comes
// back untouched, and one without a full drive or share root gives nullopt.
TEST(ExtendedPath, DrivesAndSharesKeepTheirRoot) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"C:\\src\\app", "\\\\?\\C:\\src\\app"},
      {"c:/src//./app/", "\\\\?\\c:\\src\\app"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:\\a\\..\\..\\..\\Windows", "\\\\?\\C:\\Windows"},  // ".." stops at the drive
      {"C:\\Проект 项目\\aux.txt", "\\\\?\\C:\\Проект 项目\\aux.txt"},
      {"\\\\server\\share\\dir\\f", "\\\\?\\UNC\\server\\share\\dir\\f"},
      {"//server/share/../../other", "\\\\?\\UNC\\server\\share\\other"},  // never above the share
      {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\"},
      {"\\\\?\\C:\\kept\\.\\as\\is", "\\\\?\\C:\\kept\\.\\as\\is"},
      {"\\\\server", std::nullopt},
      {"\\\\server\\", std::nullopt},
      {"\\\\.\\NUL", std::nullopt},  // a device
      {"//?/C:/x", std::nullopt},
      {"C:relative", std::nullopt},
      {"\\rooted", std::nullopt},
      {"relative\\path", std::nullopt},
      {"/usr/lib", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(extended_path(in), out) << in;
}

// A drive path just loses the prefix, while a share has "\\?\UNC\" replaced by "\\", since
// dropping four characters would leave "UNC\server", a relative path. Text without the prefix is
// returned unchanged.
TEST(PlainPath, DropsOnlyTheExtendedPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\Проект 项目\\src", "C:\\Проект 项目\\src"},
      {"\\\\?\\d:\\", "d:\\"},
      {"\\\\?\\UNC\\server\\share\\dir", "\\\\server\\share\\dir"},
      {"\\\\?\\Volume{0b1c}\\dir", "\\\\?\\Volume{0b1c}\\dir"},  // no drive to name it by
      {"C:\\already\\plain", "C:\\already\\plain"},
      {"/usr/lib", "/usr/lib"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(drovale::platform::plain_path(in), out) << in;
}

#if defined(_WIN32)
namespace {

namespace platform = drovale::platform;
namespace fs = std::filesystem;

// A folder of the test's own under the temporary folder, with letters outside any code page.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wide form of the temporary folder is converted to UTF-8 directly, so no code page can
    // lose letters. The process id keeps test programs running side by side out of each other's
    // folders.
    root_ = platform::from_wide(fs::temp_directory_path().wstring()) + "\\drovale-files-Проект 项目-" +
            std::to_string(GetCurrentProcessId());
    // Clears what an interrupted run with the same process id may have left; a root that does not
    // exist is no error here.
    remove_tree(root_);
    ASSERT_TRUE(make_folder(root_));
  }
  void TearDown() override { remove_tree(root_); }
  // Through the calls under test: the run-time's own removal cannot reach every name made here.
  static void remove_tree(const std::string& path) {
    std::vector<platform::ListedName> names;
    // A path that cannot be listed ends the removal quietly, which is what makes the call in SetUp
    // harmless on a first run.
    if (platform::list_folder(path, names) != 0) return;
    for (const auto& n : names) {
      const std::string child = path + "\\" + n.name;
      // Children go before their folder, because RemoveDirectoryW removes empty folders only.
      if (n.facts.kind == platform::FileKind::folder) remove_tree(child);
      else DeleteFileW(platform::system_path(child)->c_str());
    }
    RemoveDirectoryW(platform::system_path(path)->c_str());
  }
  // An existing folder counts as success. The path must be one that system_path can convert, since
  // its result is used unchecked; the converted string lives until the call has returned.
  static bool make_folder(const std::string& path) {
    return CreateDirectoryW(platform::system_path(path)->c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  }
  static bool make_file(const std::string& path, const std::string& content) {
    // CREATE_ALWAYS empties a file that already exists, and the zero share mode keeps others from
    // opening it until the handle is closed.
    HANDLE h = CreateFileW(platform::system_path(path)->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    // A failed or short write shows as a smaller count, so the result of WriteFile itself need not
    // be tested.
    return written == content.size();
  }
  // A failed open returns the error number in angle brackets, such as "<2>" for ENOENT, so that a
  // failing comparison prints the reason.
  static std::string read_all(const std::string& path) {
    int fd = platform::open_for_reading(path);
    if (fd < 0) return "<" + std::to_string(errno) + ">";
    std::string out;
    char buf[256];
    // _read gives 0 at the end of the file and -1 on an error, and both end the loop.
    for (int n; (n = _read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    _close(fd);
    return out;
  }
  std::string root_;
};

}  // namespace

// Reserved device names are plain files here: listed, classified and read without blocking.
TEST_F(FilesTest, ReservedNamesAreOrdinaryFiles) {
  // The names with an extension are included because Windows may treat those as devices too.
  for (const char* name : {"NUL", "CON", "aux.txt", "com1.log"}) {
    // On an ordinary path, a file called NUL would be the null device: the write would succeed and
    // nothing would be stored.
    ASSERT_TRUE(make_file(root_ + "\\" + name, std::string("in ") + name)) << name;
    // The file was made with a backslash before its name and is looked up with a forward slash, so
    // both separators have to lead to the same entry.
    EXPECT_EQ(platform::file_facts(root_ + "/" + name, true).kind, platform::FileKind::file) << name;
    EXPECT_EQ(platform::file_facts(root_ + "/" + name, false).kind, platform::FileKind::file) << name;
    EXPECT_EQ(read_all(root_ + "/" + name), std::string("in ") + name);
  }
  std::vector<platform::ListedName> names;
  ASSERT_EQ(platform::list_folder(root_, names), 0);
  // Exactly the four files made above: "." and ".." must not be listed.
  EXPECT_EQ(names.size(), 4u);
  for (const auto& n : names) EXPECT_EQ(n.facts.kind, platform::FileKind::file) << n.name;
}

// Far past MAX_PATH (260), with non-ASCII names all the way down.
TEST_F(FilesTest, LongPathsWork) {
  std::string folder = root_;
  for (int i = 0; i < 16; ++i) {
    // Each round adds 28 or 29 UTF-16 units, the separator included: 10 × 28 + 6 × 29 = 454 on top
    // of the root. Folders are made one level at a time because CreateDirectoryW does not create
    // missing parents.
    folder += "\\каталог-" + std::to_string(i) + "-длинное имя папки";
    ASSERT_TRUE(make_folder(folder)) << folder.size();
  }
  // Measured in wide characters, as the Windows limit is; the UTF-8 size would be larger, with two
  // bytes for each Cyrillic letter.
  ASSERT_GT(platform::to_wide(folder).size(), 400u);
  ASSERT_TRUE(make_file(folder + "\\файл.txt", "deep"));
  EXPECT_EQ(platform::file_facts(folder, true).kind, platform::FileKind::folder);
  EXPECT_EQ(read_all(folder + "/файл.txt"), "deep");
  std::vector<platform::ListedName> names;
  ASSERT_EQ(platform::list_folder(folder, names), 0);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "файл.txt");
}

// The calls report failure in three ways: list_folder returns the error number, file_facts gives
// the kind "missing", and open_for_reading returns -1 and leaves the number in errno, which must
// be read before another call changes it.
TEST_F(FilesTest, FailuresAreErrnoValues) {
  ASSERT_TRUE(make_file(root_ + "\\file", "x"));
  std::vector<platform::ListedName> names;
  EXPECT_EQ(platform::list_folder(root_ + "\\missing", names), ENOENT);
  EXPECT_EQ(platform::list_folder(root_ + "\\file", names), ENOTDIR);
  EXPECT_EQ(platform::file_facts(root_ + "\\missing", true).kind, platform::FileKind::missing);
  EXPECT_EQ(platform::open_for_reading(root_), -1);  // a folder is not read
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(platform::open_for_reading(root_ + "\\missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesTest, RelativePathsFollowTheCurrentFolder) {
  ASSERT_TRUE(make_file(root_ + "\\rel.txt", "r"));
  const std::wstring before = fs::current_path().wstring();
  ASSERT_TRUE(SetCurrentDirectoryW(platform::to_wide(root_).c_str()));
  EXPECT_EQ(read_all("rel.txt"), "r");
  EXPECT_EQ(read_all("./sub/../rel.txt"), "r");
  auto full = platform::final_path("rel.txt");
  SetCurrentDirectoryW(before.c_str());
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->ends_with("\\rel.txt")) << *full;
}
#endif

#if !defined(_WIN32)
namespace {

namespace platform = drovale::platform;
namespace fs = std::filesystem;

struct PosixFilesTest : ::testing::Test {
  void SetUp() override {
    root = fs::temp_directory_path() / ("drovale-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "folder");
    std::ofstream(root / "file.txt") << "twelve bytes";
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink("file.txt", root / "link");
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string at(const char* name) const { return (root / name).string(); }
  fs::path root;
};

}  // namespace

// What a path is, links followed or not; "unknown" where the system will not say (a loop of
// links here; no access on the way for a user who is not root), which the file view refuses
// rather than calling it missing.
TEST_F(PosixFilesTest, FactsByKind) {
  const struct {
    const char* name;
    bool follow;
    platform::FileKind kind;
    bool link;
  } cases[] = {
      {"file.txt", true, platform::FileKind::file, false},  {"folder", true, platform::FileKind::folder, false},
      {"pipe", true, platform::FileKind::special, false},   {"missing", true, platform::FileKind::missing, false},
      {"file.txt/x", true, platform::FileKind::missing, false},  // ENOTDIR: nothing there
      {"link", true, platform::FileKind::file, false},      {"link", false, platform::FileKind::missing, true},
      {"loop-a", true, platform::FileKind::unknown, false}, {"loop-a", false, platform::FileKind::missing, true},
  };
  for (const auto& c : cases) {
    const platform::FileFacts f = platform::file_facts(at(c.name), c.follow);
    EXPECT_EQ(f.kind, c.kind) << c.name << " follow=" << c.follow;
    EXPECT_EQ(f.link, c.link) << c.name << " follow=" << c.follow;
  }
  EXPECT_EQ(platform::file_facts(std::string("file.txt\0x", 10), true).kind, platform::FileKind::missing);
}

// Only regular files open, a pipe without blocking; the stamp is taken from what was opened.
TEST_F(PosixFilesTest, OpensRegularFilesOnly) {
  const int fd = platform::open_for_reading(at("link"));
  ASSERT_GE(fd, 0);
  const auto stamp = platform::file_stamp(fd);
  ::close(fd);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 12);
  EXPECT_GT(stamp->mtime_ns, 1000000000LL * 1000000000LL);  // after 2001
  for (const char* name : {"pipe", "folder"}) {
    EXPECT_EQ(platform::open_for_reading(at(name)), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  EXPECT_EQ(platform::open_for_reading(at("missing")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::final_path(at("folder/../link")), fs::canonical(root / "file.txt").string());
  EXPECT_FALSE(platform::final_path(at("missing")).has_value());
}
#endif

#if defined(_WIN32)
#include "backend/platform/home.hpp"

// "~" is the user's folder whatever letters its name holds.
TEST(ExpandUser, HomeComesFromTheWideEnvironment) {
  const wchar_t* old_home = _wgetenv(L"HOME");
  const wchar_t* old_profile = _wgetenv(L"USERPROFILE");
  // Copied before the first _wputenv_s, since changing the environment can invalidate pointers
  // from _wgetenv. An unset variable is saved as an empty string.
  const std::wstring saved = old_home ? old_home : L"", saved_profile = old_profile ? old_profile : L"";
  // An empty value removes the variable on Windows, so HOME cannot answer in place of USERPROFILE.
  _wputenv_s(L"HOME", L"");
  _wputenv_s(L"USERPROFILE", L"C:\\Users\\Иван 李");
  // Only the "~" is replaced; the rest keeps its mixed separators.
  EXPECT_EQ(drovale::platform::expand_user("~\\src/x"), "C:\\Users\\Иван 李\\src/x");
  EXPECT_EQ(drovale::platform::expand_user("~other\\x"), "~other\\x");  // no other users' folders here
  // An empty saved value removes the variable again, so one that was unset at the start ends
  // unset.
  _wputenv_s(L"HOME", saved.c_str());
  _wputenv_s(L"USERPROFILE", saved_profile.c_str());
}
#endif
