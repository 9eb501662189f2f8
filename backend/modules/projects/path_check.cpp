#include "backend/modules/projects/path_check.hpp"

#include "backend/platform/home.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace drovale::projects {

PathCheck validate_path(std::string_view path) {
  PathCheck out;
  out.expanded = platform::expand_user(path);

  // stat follows links: a dangling link or an unsearchable parent counts as nothing there. A
  // NUL byte names no file; c_str() would cut the text there and test a different path.
  struct stat st {};
  if (out.expanded.empty() || out.expanded.find('\0') != std::string::npos ||
      ::stat(out.expanded.c_str(), &st) != 0) {
    out.problem = PathProblem::not_found;
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.problem = PathProblem::not_directory;
    return out;
  }
  if (::access(out.expanded.c_str(), R_OK) != 0) {
    out.problem = PathProblem::not_readable;
    return out;
  }
  // realpath makes a relative path absolute from the working directory and resolves links,
  // "." and "..", repeated and trailing separators.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(out.expanded.c_str(), nullptr), &std::free);
  if (!real) {
    // The folder vanished between the tests and here: same answer as if it never was.
    out.problem = PathProblem::not_found;
    return out;
  }
  out.canonical = real.get();
  return out;
}

}  // namespace drovale::projects
