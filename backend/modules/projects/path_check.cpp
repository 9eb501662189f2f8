#include "backend/modules/projects/path_check.hpp"

#include "backend/platform/files.hpp"
#include "backend/platform/home.hpp"

namespace drovale::projects {

PathCheck validate_path(std::string_view path) {
  PathCheck out;
  out.expanded = platform::expand_user(path);

  // On Windows by wide, extended paths: any letters, no MAX_PATH limit, and a folder named like a
  // device (NUL, CON) is a folder. Links are followed: a dangling link or an unsearchable
  // parent counts as nothing there. A NUL byte names no file.
  const platform::FileKind kind = out.expanded.empty() || out.expanded.find('\0') != std::string::npos
                                      ? platform::FileKind::missing
                                      : platform::file_facts(out.expanded, true).kind;
  if (kind == platform::FileKind::missing || kind == platform::FileKind::unknown) {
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
  // The final path: absolute, links and junctions resolved, "." and ".." applied (names in the
  // case the file system keeps them on Windows), so one folder always gives the same text.
  // Shown as users write it (without the "\\?\" of the extended form).
  auto final = platform::final_path(out.expanded);
  if (!final) {
    // The folder vanished between the tests and here: same answer as if it never was.
    out.problem = PathProblem::not_found;
    return out;
  }
  out.canonical = platform::plain_path(*final);
  return out;
}

}  // namespace drovale::projects
