#pragma once
// Small fixture trees in temporary folders for the tool tests, and a way to call a tool.
#include "backend/tools/base.hpp"

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drovale::tools::testing {

namespace fs = std::filesystem;

// A folder under the temporary directory, removed with everything in it at the end. Its path
// is canonical, as the investigation loop hands project folders over.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "tools-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
  }
  ~TempTree() {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  std::string str() const { return root_.string(); }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }

  // Writes a file (creating its folders) with exactly these bytes.
  std::string file(const std::string& rel, const std::string& bytes = "") const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  void link(const std::string& rel, const fs::path& target) const {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink(target, root_ / rel);
  }

 private:
  fs::path root_;
};

// A chain of `depth` folders named "d" below `root`, with "deep.txt" (holding "needle") at its
// end: paths far past the system's limit, so it is made, and removed, relative to open folders.
class DeepChain {
 public:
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
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;
  bool made() const { return made_; }

 private:
  fs::path root_;
  bool made_ = false;
};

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
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace drovale::tools::testing
