#pragma once
// The projects store: the one unit that knows the columns of the `projects` table. The projects
// routes, the chats routes, search and the demonstration import read and write projects only
// through it, so a column added is one edit here. (The chat store's joins that name a chat with
// its project stay with the chats: search's statements are measured as they are.)
//
// Plain functions on an open connection, as in the chat store: the caller picks the connection
// and owns the transaction, so nothing here commits.
#include "backend/config.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/storage/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::projects::store {

// Every project, newest first.
std::vector<ProjectResponse> list_projects(database::Connection& db);
std::optional<ProjectResponse> find_project(database::Connection& db, std::int64_t id);
bool project_exists(database::Connection& db, std::int64_t id);
// The project of this folder (as stored: canonical for a created project, "/demo/..." for a
// demonstration).
std::optional<std::int64_t> project_id_by_path(database::Connection& db, std::string_view path);

// A new project, stamped with the version that wrote it (the demonstration import stamps the
// version of the data it imports); returns its id. The name is stored as given.
std::int64_t insert_project(database::Connection& db, std::string_view name, std::string_view path,
                            std::string_view app_version = config::APP_VERSION);
// Whether a project was deleted (its chats and messages follow through the foreign-key cascade).
bool delete_project(database::Connection& db, std::int64_t id);

// The project's folder, or nothing when the project does not exist.
std::optional<std::string> project_path(database::Connection& db, std::int64_t id);
// The folder with the name, as a question's run needs them.
struct ProjectFolder {
  std::string path;
  std::string name;
};
std::optional<ProjectFolder> project_folder(database::Connection& db, std::int64_t id);

// Up to 20 projects by name, best first (the full-text query is bound as ?1, never spliced).
database::Rows search_projects(database::Connection& db, std::string_view match);

}  // namespace drovale::projects::store
