#pragma once
// Records of the projects route group.
#include "backend/http/records.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drovale::projects {

// Body of POST /api/projects. Nothing beyond the types is checked here: the path is tested
// by the route, and an empty name is allowed.
struct ProjectCreate {
  std::string name;
  std::string path;
};
BOOST_DESCRIBE_STRUCT(ProjectCreate, (), (name, path))

struct ProjectResponse {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  http::DateTime created_at;
  std::string app_version;
  bool is_demo = false;  // computed from `path` when answered, never stored
};
BOOST_DESCRIBE_STRUCT(ProjectResponse, (), (id, name, path, created_at, app_version, is_demo))

// Answer of GET /api/projects/pick-folder: null when no folder was chosen.
struct FolderPick {
  std::optional<std::string> path;
};
BOOST_DESCRIBE_STRUCT(FolderPick, (), (path))

// Answer of GET /api/projects/{project_id}/file: a window of a project file's lines.
struct FileWindow {
  std::string path;  // relative to the project folder
  std::int64_t start_line = 1;
  std::int64_t end_line = 0;                // last line answered; start_line - 1 when none
  std::optional<std::int64_t> total_lines;  // null when the file was too large to count
  std::vector<std::string> lines;
};
BOOST_DESCRIBE_STRUCT(FileWindow, (), (path, start_line, end_line, total_lines, lines))

// Demonstration projects live under this prefix (case-sensitive, whatever created the row).
inline bool is_demo_path(std::string_view path) { return path.starts_with("/demo/"); }

}  // namespace drovale::projects
