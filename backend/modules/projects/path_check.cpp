#include "backend/modules/projects/path_check.hpp"

#include "backend/platform/home.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace drovale::projects {

PathCheck validate_path(std::string_view path) {
  PathCheck out;
  out.expanded = platform::expand_user(path);

#if defined(_WIN32)
  // By wide, extended paths: any letters, no MAX_PATH limit, and a folder named like a device
  // (NUL, CON) is a folder. A NUL byte names no file.
  const platform::FileKind kind = out.expanded.empty() || out.expanded.find('\0') != std::string::npos
                                      ? platform::FileKind::missing
                                      : platform::file_facts(out.expanded, true).kind;
  if (kind == platform::FileKind::missing) {
    out.problem = PathProblem::not_found;
    return out;
  }
  if (kind != platform::FileKind::folder) {
    out.problem = PathProblem::not_directory;
    return out;
  }
  if (!platform::folder_listable(out.expanded)) {
    out.problem = PathProblem::not_readable;
    return out;
  }
  // The final path: absolute, links and junctions resolved, "." and ".." applied, names in the
  // case the file system keeps them, so one folder always gives the same text. Shown as users
  // write it (without the "\\?\" of the extended form).
  auto final = platform::final_path(out.expanded);
  if (!final) {
    out.problem = PathProblem::not_found;
    return out;
  }
  out.canonical = platform::plain_path(*final);
#else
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
#endif
  return out;
}

}  // namespace drovale::projects
