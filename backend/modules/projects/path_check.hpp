#pragma once
// The folder tests of project registration, apart from HTTP so they can be tested alone.
#include <string>
#include <string_view>

namespace drovale::projects {

enum class PathProblem { none, not_found, not_directory, not_readable };

struct PathCheck {
  PathProblem problem = PathProblem::none;
  std::string expanded;   // after "~" expansion: what the tests used and what errors report
  std::string canonical;  // absolute, links resolved, no ".", ".." or extra separators; set when problem is none
};

// Expands "~", then runs the tests in their fixed order (exists, is a folder, is readable); the
// first failure wins. The route turns a failure into its localised 400 answer.
PathCheck validate_path(std::string_view path);

}  // namespace drovale::projects
