/*
 * Runs the projects SQL on the caller's connection. Listing and look-ups by id share one column
 * list and one row mapper, while search returns raw rows. Nothing here begins or commits, so a
 * caller that needs a look-up and a write to hold together opens the transaction itself.
 */
#include "backend/modules/projects/store.hpp"

namespace drovale::projects::store {

namespace {

// project_from_row reads these columns by name, so change both together.
constexpr std::string_view kSelectProject = "SELECT id, name, path, created_at, app_version FROM projects";

ProjectResponse project_from_row(const database::Row& row) {
  ProjectResponse p;
  p.id = row["id"].as_int();
  p.name = row["name"].text_or("");
  p.path = row["path"].text_or("");
  p.created_at = http::DateTime(row["created_at"].text_or(""));
  p.app_version = row["app_version"].text_or("");
  // Needs p.path set first: "/demo/app" gives true, "/Demo/app" false.
  p.is_demo = is_demo_path(p.path);
  return p;
}

}  // namespace

std::vector<ProjectResponse> list_projects(database::Connection& db) {
  std::vector<ProjectResponse> out;
  for (const auto& row : db.query(std::string(kSelectProject) + " ORDER BY created_at DESC"))
    out.push_back(project_from_row(row));
  return out;
}

std::optional<ProjectResponse> find_project(database::Connection& db, std::int64_t id) {
  auto row = db.query_one(std::string(kSelectProject) + " WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return project_from_row(*row);
}

bool project_exists(database::Connection& db, std::int64_t id) {
  return db.query_one("SELECT id FROM projects WHERE id = ?", {id}).has_value();
}

// Compares text, not folders, so pass the canonical path, the form create_project stores.
std::optional<std::int64_t> project_id_by_path(database::Connection& db, std::string_view path) {
  auto row = db.query_one("SELECT id FROM projects WHERE path = ?", {path});
  if (!row) return std::nullopt;
  return (*row)["id"].as_int();
}

// The id and created_at are left to the table; the returned rowid lets create_project read the
// full row back.
std::int64_t insert_project(database::Connection& db, std::string_view name, std::string_view path,
                            std::string_view app_version) {
  return db.execute("INSERT INTO projects (name, path, app_version) VALUES (?, ?, ?)", {name, path, app_version})
      .last_insert_rowid;
}

bool delete_project(database::Connection& db, std::int64_t id) {
  // No changed row means the id was unknown, which the route answers with 404.
  return db.execute("DELETE FROM projects WHERE id = ?", {id}).changes > 0;
}

std::optional<std::string> project_path(database::Connection& db, std::int64_t id) {
  auto project = find_project(db, id);
  if (!project) return std::nullopt;
  // A member isn't moved implicitly on return; without std::move the string would be copied.
  return std::move(project->path);
}

std::optional<ProjectFolder> project_folder(database::Connection& db, std::int64_t id) {
  auto project = find_project(db, id);
  if (!project) return std::nullopt;
  return ProjectFolder{std::move(project->path), std::move(project->name)};
}

// Rank is FTS5's BM25 (ascending: best first), as in the chat store's two statements; the search
// benchmark measures this text as it stands (bench/search.sh holds a copy).
database::Rows search_projects(database::Connection& db, std::string_view match) {
  // The match text is parsed as FTS5 query syntax even though it is bound. The inner join drops
  // index entries without a project row.
  return db.query(
      "SELECT p.id, p.name, p.path, p.created_at FROM fts_projects JOIN projects p ON p.id = fts_projects.rowid "
      "WHERE fts_projects MATCH ?1 ORDER BY fts_projects.rank LIMIT 20",
      {match});
}

}  // namespace drovale::projects::store
