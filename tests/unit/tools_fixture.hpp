#pragma once
// Small fixture trees in temporary folders for the tool tests, and a way to call a tool.
#include "backend/platform/utf8_path.hpp"
#include "backend/tools/paths.hpp"
#include "backend/tools/registry.hpp"

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#include "backend/platform/wide.hpp"

#include <random>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace drovale::tools::testing {

namespace fs = std::filesystem;

// A folder under the temporary directory, removed with everything in it at the end. Its path
// is canonical, as the investigation loop hands project folders over (on Windows written with
// "/", which the system takes and the answers show).
class TempTree {
 public:
  TempTree() {
#if defined(_WIN32)
    // No mkdtemp there: random names until one is free.
    std::random_device random;
    for (;;) {
      fs::path p = fs::temp_directory_path() / ("tools-" + std::to_string(random()));
      if (fs::create_directory(p)) {
        root_ = fs::canonical(p);
        break;
      }
    }
#else
    std::string tmpl = (fs::temp_directory_path() / "tools-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
#endif
  }
  ~TempTree() {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
#if defined(_WIN32)
    // By the extended form: a file named CON or NUL is removed, not opened as the device.
    fs::remove_all(fs::path(*platform::system_path(platform::path_text(root_))), ec);
#else
    fs::remove_all(root_, ec);
#endif
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
#if defined(_WIN32)
  std::string str() const {
    std::string s = platform::path_text(root_);
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  }
  std::string path(const std::string& rel) const { return str() + "/" + rel; }
#else
  std::string str() const { return root_.string(); }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }
#endif

  // Writes a file (creating its folders) with exactly these bytes.
  std::string file(const std::string& rel, const std::string& bytes = "") const {
    fs::path p = root_ / platform::utf8_path(rel);
    fs::create_directories(p.parent_path());
#if defined(_WIN32)
    // By the extended form, so that NUL or CON is a file of the folder, not the device.
    std::ofstream(fs::path(*platform::system_path(path(rel))), std::ios::binary) << bytes;
#else
    std::ofstream(p, std::ios::binary) << bytes;
#endif
    return path(rel);
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root_ / platform::utf8_path(rel));
    return path(rel);
  }
  void link(const std::string& rel, const fs::path& target) const {
    fs::create_directories((root_ / rel).parent_path());
#if defined(_WIN32)
    // The C++ library makes no links on MinGW. Windows tells links to folders from links to
    // files when it makes them.
    const DWORD flags = (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const std::wstring where = *platform::system_path(path(rel));
    if (!CreateSymbolicLinkW(where.c_str(), target.wstring().c_str(), flags))
      throw fs::filesystem_error("cannot make a link", root_ / rel, target,
                                 std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
    fs::create_symlink(target, root_ / rel);
#endif
  }

 private:
  fs::path root_;
};

// How deep a DeepChain goes: past the system's path limit. On Windows past MAX_PATH only: under
// Wine the files live on Linux, where a path ends at 4096 bytes, and each level is slow to make.
#if defined(_WIN32)
inline constexpr int kDeepChain = 200;
#else
inline constexpr int kDeepChain = 2100;
#endif

// A chain of `depth` folders named "d" below `root`, with "deep.txt" (holding "needle") at its
// end: paths far past the system's limit (on Windows past MAX_PATH), so it is made, and
// removed, relative to open folders (on Windows by the extended form of its paths).
class DeepChain {
 public:
#if defined(_WIN32)
  DeepChain(const fs::path& root, int depth) : root_(root) {
    std::string folder = platform::path_text(root);
    bool ok = true;
    for (int i = 0; i < depth && ok; ++i) {
      folder += "\\d";
      ok = CreateDirectoryW(platform::system_path(folder)->c_str(), nullptr) != 0;
    }
    if (!ok) return;
    HANDLE h = CreateFileW(platform::system_path(folder + "\\deep.txt")->c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (h != INVALID_HANDLE_VALUE && WriteFile(h, "needle\n", 7, &written, nullptr) && written == 7) made_ = true;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  ~DeepChain() {
    std::error_code ec;
    fs::remove_all(fs::path(*platform::system_path(platform::path_text(root_ / "d"))), ec);
  }
#else
  DeepChain(const fs::path& root, int depth) : root_(root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      ::mkdirat(fd, "d", 0700);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0 && ::write(file, "needle\n", 7) == 7) made_ = true;
    if (file >= 0) ::close(file);
    if (fd >= 0) ::close(fd);
  }
  ~DeepChain() {
    // rm walks relative to open folders too.
    const std::string command = "/bin/rm -rf '" + (root_ / "d").string() + "'";
    if (std::system(command.c_str()) != 0) return;
  }
#endif
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;
  bool made() const { return made_; }

 private:
  fs::path root_;
  bool made_ = false;
};

// Whether this system makes symbolic links (Wine does not: its call succeeds and makes none).
inline bool links_available() {
#if defined(_WIN32)
  static const bool available = [] {
    TempTree t;
    t.file("target.txt", "x");
    try {
      t.link("probe", t.root() / "target.txt");
    } catch (const fs::filesystem_error&) {
      return false;
    }
    return platform::file_facts(t.path("probe"), false).link;
  }();
  return available;
#else
  return true;
#endif
}

// At the top of a test that makes links.
#define DROVALE_SKIP_WITHOUT_LINKS() \
  if (!::drovale::tools::testing::links_available()) GTEST_SKIP() << "Wine makes no symbolic links"

inline boost::json::object args(std::string_view json_text) { return boost::json::parse(json_text).as_object(); }

inline std::string run(std::string_view tool, std::string_view json_args, const TempTree& project) {
  return execute_tool(tool, args(json_args), project.str());
}

// The answer's first line.
inline std::string header(const std::string& answer) { return answer.substr(0, answer.find('\n')); }

// The answer with the project folder's path and the "/" after it removed.
inline std::string relative(const TempTree& t, std::string answer) {
  std::string prefix = t.str() + "/";
  for (std::size_t pos; (pos = answer.find(prefix)) != std::string::npos;) answer.erase(pos, prefix.size());
  return answer;
}

// Sets an environment variable for the life of the object.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(name_, value.c_str());
  }
  ~EnvGuard() { set(name_, old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* name, const char* value) {
#if defined(_WIN32)
    // The wide environment is the one the program reads there ("" removes the variable).
    ::_wputenv_s(platform::to_wide(name).c_str(), platform::to_wide(value ? value : "").c_str());
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace drovale::tools::testing
