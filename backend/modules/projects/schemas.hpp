#pragma once
// Records of the projects route group.
#include "backend/http/records.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

// Demonstration projects live under this prefix (case-sensitive, whatever created the row).
inline bool is_demo_path(std::string_view path) { return path.starts_with("/demo/"); }

}  // namespace drovale::projects
