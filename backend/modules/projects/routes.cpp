#include "backend/modules/projects/routes.hpp"

#include "backend/config.hpp"
#include "backend/database.hpp"
#include "backend/i18n.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/projects/path_check.hpp"
#include "backend/modules/projects/questions.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/platform/picker.hpp"
#include "backend/platform/utf8.hpp"
#include "backend/runtime.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <stdexcept>

namespace drovale::projects {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::HttpError;
using http::NoBody;
using http::Request;
using http::Response;

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.projects.routes");
  return logger;
}

std::string request_lang(const Request& req) {
  auto header = req.header("accept-language");
  return i18n::get_lang(header ? std::optional<std::string_view>(*header) : std::nullopt);
}

HttpError error(int status, std::string_view code, std::string message) {
  return HttpError(status, json::object{{"code", code}, {"message", std::move(message)}});
}

// The 400 answer of a failed folder test; the context names the expanded path, never the
// text as sent nor the canonical one.
HttpError path_error(const PathCheck& check, std::string_view lang) {
  std::string_view code = "PROJECT_PATH_NOT_FOUND", key = "errors.path_not_found";
  if (check.problem == PathProblem::not_directory)
    code = "PROJECT_PATH_NOT_DIRECTORY", key = "errors.path_not_directory";
  else if (check.problem == PathProblem::not_readable)
    code = "PROJECT_PATH_NOT_READABLE", key = "errors.path_not_readable";
  return HttpError(400, json::object{{"code", code},
                                     {"message", i18n::t(key, lang)},
                                     {"context", json::object{{"path", check.expanded}}}});
}

constexpr std::string_view kSelectProject =
    "SELECT id, name, path, created_at, app_version FROM projects";

ProjectResponse project_from_row(const database::Row& row) {
  ProjectResponse p;
  p.id = row["id"].as_int();
  p.name = row["name"].text_or("");
  p.path = row["path"].text_or("");
  p.created_at = http::DateTime(row["created_at"].text_or(""));
  p.app_version = row["app_version"].text_or("");
  p.is_demo = is_demo_path(p.path);
  return p;
}

http::Param project_id_param() {
  http::Param p;
  p.name = "project_id";
  p.in = http::Param::In::path;
  p.type = http::Param::Type::integer;
  return p;
}

asio::awaitable<FolderPick> pick_folder(Request&) {
  co_return FolderPick{co_await platform::pick_folder_native()};
}

asio::awaitable<std::vector<ProjectResponse>> list_projects(Request&) {
  auto db = co_await database::get_db();
  auto rows = co_await db.query(std::string(kSelectProject) + " ORDER BY created_at DESC");
  std::vector<ProjectResponse> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(project_from_row(row));
  co_return out;
}

asio::awaitable<ProjectResponse> create_project(Request& req, ProjectCreate& body) {
  const std::string lang = request_lang(req);
  // File-system calls may stall (network mounts): keep them off the loop.
  PathCheck check = co_await runtime::run_blocking([path = body.path] { return check_project_path(path); });
  if (check.problem != PathProblem::none) throw path_error(check, lang);

  auto db = co_await database::get_db();
  // Statement parameters are built before each co_await: GCC 12 rejects braced lists there.
  database::Params by_path{check.canonical};
  auto existing = co_await db.query_one("SELECT id FROM projects WHERE path = ?", std::move(by_path));
  if (existing) throw error(409, "PROJECT_PATH_EXISTS", i18n::t("errors.project_path_exists", lang));

  // A concurrent create of the same folder loses at the UNIQUE constraint (500), and the
  // first row stands.
  database::Params row_values{platform::strip_unicode_space(body.name), check.canonical,
                              std::string(config::APP_VERSION)};
  auto inserted =
      co_await db.execute("INSERT INTO projects (name, path, app_version) VALUES (?, ?, ?)", std::move(row_values));
  co_await db.commit();
  log().info("Project created: id=%s name=%s", inserted.last_insert_rowid, body.name);

  database::Params by_id{inserted.last_insert_rowid};
  auto row = co_await db.query_one(std::string(kSelectProject) + " WHERE id = ?", std::move(by_id));
  if (!row) throw std::runtime_error("created project row vanished");
  co_return project_from_row(*row);
}

asio::awaitable<std::vector<std::string>> suggested_questions(Request& req) {
  auto db = co_await database::get_db();
  database::Params by_id{req.param_int("project_id")};
  auto row = co_await db.query_one("SELECT id FROM projects WHERE id = ?", std::move(by_id));
  // This route answers in English whatever the request's language.
  if (!row) throw error(404, "PROJECT_NOT_FOUND", "Project not found");
  co_return draw_suggested_questions(10);
}

asio::awaitable<Response> delete_project(Request& req) {
  const std::string lang = request_lang(req);
  const std::int64_t id = req.param_int("project_id");
  auto db = co_await database::get_db();
  database::Params by_id{id};
  auto row = co_await db.query_one("SELECT id FROM projects WHERE id = ?", by_id);
  if (!row) throw error(404, "PROJECT_NOT_FOUND", i18n::t("errors.project_not_found", lang));
  // Chats and messages follow through the foreign-key cascade (on in request connections).
  co_await db.execute("DELETE FROM projects WHERE id = ?", std::move(by_id));
  co_await db.commit();
  log().info("Project deleted: id=%s", id);
  co_return Response::no_content();
}

}  // namespace

std::string _validate_path(std::string_view path, std::string_view lang) {
  PathCheck check = check_project_path(path);
  if (check.problem != PathProblem::none) throw path_error(check, lang);
  return check.canonical;
}

void add_routes(http::Router& router) {
  using http::add_route;
  http::RouteSpec spec;
  spec.tag = "projects";

  spec.method = "GET", spec.path = "/api/projects/pick-folder", spec.name = "pick_folder";
  spec.summary = "Pick Folder";
  add_route<NoBody, FolderPick>(router, spec, pick_folder);

  spec.path = "/api/projects", spec.name = "list_projects", spec.summary = "List Projects";
  add_route<NoBody, std::vector<ProjectResponse>>(router, spec, list_projects);

  spec.method = "POST", spec.name = "create_project", spec.summary = "Create Project", spec.status = 201;
  add_route<ProjectCreate, ProjectResponse>(router, spec, create_project);

  spec.method = "GET", spec.path = "/api/projects/{project_id}/suggested-questions";
  spec.name = "suggested_questions", spec.summary = "Suggested Questions", spec.status = 200;
  spec.params = {project_id_param()};
  add_route<NoBody, std::vector<std::string>>(router, spec, suggested_questions);

  spec.method = "DELETE", spec.path = "/api/projects/{project_id}", spec.name = "delete_project";
  spec.summary = "Delete Project", spec.status = 204;
  add_route<NoBody, Response>(router, spec, delete_project);
}

}  // namespace drovale::projects
