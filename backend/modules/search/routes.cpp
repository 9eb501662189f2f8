#include "backend/modules/search/routes.hpp"

#include "backend/database.hpp"
#include "backend/http/records.hpp"
#include "backend/modules/projects/connection_job.hpp"
#include "backend/platform/utf8.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drovale::search {

// Rank is FTS5's BM25 (ascending: best first). The role filter sits before the limit, so
// tool and system rows never take places among the 50.
const std::string_view SEARCH_MESSAGES_SQL =
    "SELECT m.id, m.chat_id, m.role, m.content, m.created_at, c.title AS chat_title, c.project_id, "
    "p.name AS project_name FROM fts_messages JOIN messages m ON m.id = fts_messages.rowid "
    "JOIN chats c ON c.id = m.chat_id JOIN projects p ON p.id = c.project_id "
    "WHERE fts_messages MATCH ?1 AND m.role IN ('user', 'assistant') ORDER BY fts_messages.rank LIMIT 50";
const std::string_view SEARCH_CHATS_SQL =
    "SELECT c.id, c.project_id, c.title, c.updated_at, p.name AS project_name FROM fts_chats "
    "JOIN chats c ON c.id = fts_chats.rowid JOIN projects p ON p.id = c.project_id "
    "WHERE fts_chats MATCH ?1 ORDER BY fts_chats.rank LIMIT 20";
const std::string_view SEARCH_PROJECTS_SQL =
    "SELECT p.id, p.name, p.path, p.created_at FROM fts_projects JOIN projects p ON p.id = fts_projects.rowid "
    "WHERE fts_projects MATCH ?1 ORDER BY fts_projects.rank LIMIT 20";

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Shapes of the answer, for the API description only: rows are answered as stored (date-times
// keep their stored text), not through these records.
struct MessageHit {
  std::int64_t id = 0;
  std::int64_t chat_id = 0;
  std::string role;
  std::optional<std::string> content;
  std::string created_at;
  std::string chat_title;
  std::int64_t project_id = 0;
  std::string project_name;
};
BOOST_DESCRIBE_STRUCT(MessageHit, (), (id, chat_id, role, content, created_at, chat_title, project_id, project_name))

struct ChatHit {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string title;
  std::string updated_at;
  std::string project_name;
};
BOOST_DESCRIBE_STRUCT(ChatHit, (), (id, project_id, title, updated_at, project_name))

struct ProjectHit {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(ProjectHit, (), (id, name, path, created_at))

struct SearchResults {
  std::string query;
  std::vector<MessageHit> messages;
  std::vector<ChatHit> chats;
  std::vector<ProjectHit> projects;
};
BOOST_DESCRIBE_STRUCT(SearchResults, (), (query, messages, chats, projects))

json::array rows_to_json(const database::Rows& rows) {
  json::array out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.to_object());
  return out;
}

asio::awaitable<http::Response> search(http::Request& req) {
  std::string query = platform::strip_unicode_space(req.param_str("q"));
  // The appended "*" makes the last word a prefix. The text keeps its full-text syntax;
  // text that is not valid syntax fails the statement, and the request with it.
  std::string match = query + "*";
  // One job for all three statements, on the request's own connection.
  auto work = [match](database::Connection& conn) {
    json::object o;
    o["messages"] = rows_to_json(conn.query(SEARCH_MESSAGES_SQL, {match}));
    o["chats"] = rows_to_json(conn.query(SEARCH_CHATS_SQL, {match}));
    o["projects"] = rows_to_json(conn.query(SEARCH_PROJECTS_SQL, {match}));
    return o;
  };
  json::object answer = co_await projects::with_connection(std::move(work));
  json::object out;
  out["query"] = query;
  out["messages"] = std::move(answer["messages"]);
  out["chats"] = std::move(answer["chats"]);
  out["projects"] = std::move(answer["projects"]);
  co_return http::Response::json(out);
}

}  // namespace

void add_routes(http::Router& router) {
  http::RouteSpec decl;
  decl.method = "GET";
  decl.path = "/api/search";
  decl.name = "search";
  decl.tag = "search";
  decl.summary = "Search";
  http::Param q;
  q.name = "q";
  q.in = http::Param::In::query;
  q.type = http::Param::Type::string;
  q.required = true;
  q.min_length = 1;
  decl.params = {q};
  decl.response_schema = http::schema_fn<SearchResults>();
  http::add_route<http::NoBody, http::Response>(router, decl, search);
}

}  // namespace drovale::search
