#include "backend/modules/projects/routes.hpp"

#include "backend/http/coded_error.hpp"
#include "backend/http/guard.hpp"
#include "backend/i18n.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/projects/file_view.hpp"
#include "backend/modules/projects/path_check.hpp"
#include "backend/modules/projects/questions.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/modules/projects/store.hpp"
#include "backend/platform/picker.hpp"
#include "backend/runtime.hpp"
#include "backend/storage/db.hpp"
#include "backend/text/space.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <exception>
#include <stdexcept>

namespace drovale::projects {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::HttpError;
using http::request_lang;
using http::NoBody;
using http::Request;
using http::Response;

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.projects.routes");
  return logger;
}

// The 400 answer of a failed folder test; the context names the expanded path, never the
// text as sent nor the canonical one.
HttpError path_error(const PathCheck& check, std::string_view lang) {
  // The starting values serve not_found, so only the other two failures need a branch. Callers
  // test for PathProblem::none first, as a passed check would get the not-found text too.
  std::string_view code = "PROJECT_PATH_NOT_FOUND", key = "errors.path_not_found";
  if (check.problem == PathProblem::not_directory)
    code = "PROJECT_PATH_NOT_DIRECTORY", key = "errors.path_not_directory";
  else if (check.problem == PathProblem::not_readable)
    code = "PROJECT_PATH_NOT_READABLE", key = "errors.path_not_readable";
  return HttpError(400, json::object{{"code", code},
                                     {"message", i18n::t(key, lang)},
                                     {"context", json::object{{"path", check.expanded}}}});
}

// The name must equal both the {project_id} placeholder in the route paths and the key the
// handlers pass to param_int.
http::Param project_id_param() {
  http::Param p;
  p.name = "project_id";
  p.in = http::Param::In::path;
  p.type = http::Param::Type::integer;
  return p;
}

// Whether a folder dialog is open now (touched on the loop thread only).
bool dialog_open = false;

asio::awaitable<FolderPick> pick_folder(Request& req) {
  // A GET that opens a window on the user's screen: no other site may trigger it.
  if (http::from_other_site(req)) throw http::HttpError(403, "Cross-origin request refused");
  // One dialog on the screen at a time; a second request has nothing to show the user.
  if (dialog_open)
    throw http::coded_error(409, "FOLDER_DIALOG_OPEN", i18n::t("errors.folder_dialog_open", request_lang(req)));
  // No co_await stands between the test and this line, so two requests on the loop thread cannot
  // both find the flag clear.
  dialog_open = true;
  std::optional<std::string> path;
  std::exception_ptr failure;
  try {
    // Awaited apart from the braces: GCC 12 mishandles a co_await inside an aggregate initialiser.
    path = co_await platform::pick_folder_native();
  } catch (...) {
    // The exception is kept rather than left to escape, so that the flag is cleared below on
    // failure as well as on success. Otherwise one failed dialog would make later requests answer
    // 409.
    failure = std::current_exception();
  }
  dialog_open = false;
  if (failure) std::rethrow_exception(failure);
  co_return FolderPick{std::move(path)};
}

asio::awaitable<std::vector<ProjectResponse>> list_projects(Request&) {
  co_return co_await database::with_connection([](database::Connection& db) { return store::list_projects(db); });
}

// What the blocking part of a create found.
struct CreateOutcome {
  // Read in this order: a failed check means nothing else was tried, then exists, and created is
  // set only when neither applies.
  PathCheck check;
  bool exists = false;
  std::optional<ProjectResponse> created;
};

asio::awaitable<ProjectResponse> create_project(Request& req, ProjectCreate& body) {
  const std::string lang = request_lang(req);
  // The folder tests touch the file system (which may stall on network mounts): off the loop,
  // in the same job as the writes. Nothing is written before every test has passed.
  auto work = [name = body.name, path = body.path](database::Connection& db) {
    CreateOutcome out;
    out.check = validate_path(path);
    if (out.check.problem != PathProblem::none) return out;
    db.begin();  // the write lock before the look-up, so the answer still holds at the insert
    if (store::project_id_by_path(db, out.check.canonical)) {
      out.exists = true;
      return out;
    }
    const std::int64_t id = store::insert_project(db, text::strip(name), out.check.canonical);
    db.commit();
    out.created = store::find_project(db, id);
    if (!out.created) throw std::runtime_error("created project row vanished");
    return out;
  };
  CreateOutcome out = co_await database::with_connection(std::move(work));
  if (out.check.problem != PathProblem::none) throw path_error(out.check, lang);
  if (out.exists) throw http::coded_error(409, "PROJECT_PATH_EXISTS", i18n::t("errors.project_path_exists", lang));
  log().info("Project created: id=%s name=%s", out.created->id, body.name);
  co_return std::move(*out.created);
}

asio::awaitable<std::vector<std::string>> suggested_questions(Request& req) {
  auto work = [id = req.param_int("project_id")](database::Connection& db) { return store::project_exists(db, id); };
  // This route answers in English whatever the request's language.
  if (!co_await database::with_connection(std::move(work))) throw http::coded_error(404, "PROJECT_NOT_FOUND", "Project not found");
  co_return draw_suggested_questions(10);
}

asio::awaitable<Response> delete_project(Request& req) {
  const std::string lang = request_lang(req);
  const std::int64_t id = req.param_int("project_id");
  auto work = [id](database::Connection& db) {
    db.begin();
    // Chats and messages follow through the foreign-key cascade (on in request connections).
    if (!store::delete_project(db, id)) return false;
    db.commit();
    return true;
  };
  if (!co_await database::with_connection(std::move(work)))
    throw http::coded_error(404, "PROJECT_NOT_FOUND", i18n::t("errors.project_not_found", lang));
  log().info("Project deleted: id=%s", id);
  co_return Response::no_content();
}

// The project's stored path, or the localised 404.
asio::awaitable<std::string> project_path_of(std::int64_t id, const std::string& lang) {
  auto work = [id](database::Connection& db) { return store::project_path(db, id); };
  std::optional<std::string> path = co_await database::with_connection(std::move(work));
  if (!path) throw http::coded_error(404, "PROJECT_NOT_FOUND", i18n::t("errors.project_not_found", lang));
  co_return std::move(*path);
}

asio::awaitable<FileWindow> read_project_file(Request& req) {
  const std::string lang = request_lang(req);
  const std::string project = co_await project_path_of(req.param_int("project_id"), lang);
  // Demonstration projects were recorded elsewhere: their folder is not on this machine.
  if (is_demo_path(project))
    throw http::coded_error(404, "DEMO_PROJECT_NO_FILES", i18n::t("errors.demo_project_no_files", lang));
  std::optional<std::int64_t> end;
  if (req.has_param("end")) end = req.param_int("end");
  // Parameters are read here and captured by value, so the job does not touch the request.
  auto job = [project, path = req.param_str("path"), start = req.param_int("start"), end] {
    return read_file_window(project, path, start, end);
  };
  FileWindowResult found = co_await runtime::run_blocking(std::move(job));
  // Each problem other than none throws, so the code below handles only a window that was read.
  switch (found.problem) {
    case FileProblem::none: break;
    case FileProblem::not_found: throw http::coded_error(404, "FILE_NOT_FOUND", i18n::t("errors.file_not_found", lang));
    case FileProblem::outside_project:
      throw http::coded_error(403, "FILE_OUTSIDE_PROJECT", i18n::t("errors.file_outside_project", lang));
    case FileProblem::not_regular: throw http::coded_error(400, "FILE_NOT_REGULAR", i18n::t("errors.file_not_regular", lang));
    case FileProblem::not_text: throw http::coded_error(415, "FILE_NOT_TEXT", i18n::t("errors.file_not_text", lang));
  }
  // The path is the cleaned relative one: "./src//a.cpp" comes back as "src/a.cpp". For a 200-line
  // file, start 500 gives no lines, end_line 499 and total_lines 200.
  FileWindow window;
  window.path = std::move(found.path);
  window.start_line = found.start_line;
  window.end_line = found.end_line;
  window.total_lines = found.total_lines;
  window.lines = std::move(found.lines);
  co_return window;
}

}  // namespace

void add_routes(http::Router& router) {
  using http::add_route;
  // Each route is one whole value: nothing carries over from the route above it.
  add_route<NoBody, FolderPick>(router,
      {.method = "GET", .path = "/api/projects/pick-folder", .name = "pick_folder", .tag = "projects",
       .summary = "Pick Folder"},
      pick_folder);
  add_route<NoBody, std::vector<ProjectResponse>>(router,
      {.method = "GET", .path = "/api/projects", .name = "list_projects", .tag = "projects",
       .summary = "List Projects"},
      list_projects);
  // The handler returns only the record, so the 201 is declared here.
  add_route<ProjectCreate, ProjectResponse>(router,
      {.method = "POST", .path = "/api/projects", .name = "create_project", .tag = "projects",
       .summary = "Create Project", .status = 201},
      create_project);
  add_route<NoBody, std::vector<std::string>>(router,
      {.method = "GET", .path = "/api/projects/{project_id}/suggested-questions", .name = "suggested_questions",
       .tag = "projects", .summary = "Suggested Questions", .params = {project_id_param()}},
      suggested_questions);
  const http::Param file_path{.name = "path", .in = http::Param::In::query, .type = http::Param::Type::string,
                              .min_length = 1, .description = "File path relative to the project folder"};
  // The default lets the handler read start without asking whether it was sent.
  const http::Param start{.name = "start", .in = http::Param::In::query, .required = false,
                          .default_value = std::int64_t{1}, .ge = 1, .description = "First line (1-based)"};
  // Has no default, so the handler must call has_param before reading it. The 400 in the text
  // repeats FileWindowLimits::max_lines and has to follow it.
  const http::Param end{.name = "end", .in = http::Param::In::query, .required = false, .ge = 1,
                        .description = "Last line; at most 400 lines are answered"};
  add_route<NoBody, FileWindow>(router,
      {.method = "GET", .path = "/api/projects/{project_id}/file", .name = "read_project_file", .tag = "projects",
       .summary = "Read Project File", .params = {project_id_param(), file_path, start, end}},
      read_project_file);
  add_route<NoBody, Response>(router,
      {.method = "DELETE", .path = "/api/projects/{project_id}", .name = "delete_project", .tag = "projects",
       .summary = "Delete Project", .status = 204, .params = {project_id_param()}},
      delete_project);
}

}  // namespace drovale::projects
