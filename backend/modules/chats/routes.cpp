#include "backend/modules/chats/routes.hpp"

#include "backend/config.hpp"
#include "backend/database.hpp"
#include "backend/http/coded_error.hpp"
#include "backend/i18n.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/drovale_loop.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/chats/schemas.hpp"
#include "backend/modules/chats/sources_route.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/text/space.hpp"

#include <boost/json/object.hpp>

#include <stdexcept>

namespace drovale::chats {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::HttpError;
using http::request_lang;
using http::NoBody;
using http::Request;
using http::Response;
using database::with_connection;

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.chats.routes");
  return logger;
}

HttpError chat_not_found(std::string_view lang) {
  return http::coded_error(404, "CHAT_NOT_FOUND", i18n::t("errors.chat_not_found", lang));
}

HttpError project_not_found(std::string_view lang) {
  return http::coded_error(404, "PROJECT_NOT_FOUND", i18n::t("errors.project_not_found", lang));
}

constexpr std::string_view kChatColumns =
    "id, project_id, title, created_at, updated_at, app_version, session_id, rating, rating_comment, "
    "rating_contact, rated_at";

std::string select_chats(std::string_view where) {
  return "SELECT " + std::string(kChatColumns) + " FROM chats " + std::string(where);
}

ChatResponse chat_from_row(const database::Row& row) {
  ChatResponse c;
  c.id = row["id"].as_int();
  c.project_id = row["project_id"].as_int();
  c.title = row["title"].text_or("");
  c.created_at = http::DateTime(row["created_at"].text_or(""));
  c.updated_at = http::DateTime(row["updated_at"].text_or(""));
  c.app_version = row["app_version"].text_or("");
  c.session_id = row["session_id"].opt_text();
  c.rating = row["rating"].opt_int();
  c.rating_comment = row["rating_comment"].opt_text();
  c.rating_contact = row["rating_contact"].opt_text();
  if (auto rated = row["rated_at"].opt_text()) c.rated_at = http::DateTime(*rated);
  return c;
}

std::optional<ChatResponse> find_chat(database::Connection& db, std::int64_t id) {
  auto row = db.query_one(select_chats("WHERE id = ?"), {id});
  if (!row) return std::nullopt;
  return chat_from_row(*row);
}

// A stored JSON text decoded; text that does not decode gives null, NULL stays null. Read as
// deep as the service's replies may nest, since the stored values came from them.
json::value decoded_column(const database::Value& v) {
  if (!v.is_text()) return v.to_json();
  try {
    return ai::decode_json_body(v.as_text());
  } catch (const ai::ReplyNotJson&) {
    return nullptr;
  }
}

MessageResponse message_from_row(const database::Row& row) {
  MessageResponse m;
  m.id = row["id"].as_int();
  m.chat_id = row["chat_id"].as_int();
  m.role = row["role"].text_or("");
  m.content = row["content"].opt_text();
  m.thinking = row["thinking"].opt_text();
  m.tool_calls = decoded_column(row["tool_calls"]);
  m.tool_call_id = row["tool_call_id"].opt_text();
  m.tool_name = row["tool_name"].opt_text();
  m.sources = decoded_column(row["sources"]);
  m.confidence = row["confidence"].opt_text();
  m.confidence_reasoning = row["confidence_reasoning"].opt_text();
  m.forced_done = row["forced_done"].opt_text();
  m.created_at = http::DateTime(row["created_at"].text_or(""));
  m.app_version = row["app_version"].text_or("");
  if (auto event = row["outcome_event"].opt_text()) {
    m.outcome = QuestionOutcome{*event, row["outcome_code"].opt_text(), row["outcome_message"].opt_text()};
  }
  return m;
}

http::Param id_param(std::string name) {
  http::Param p;
  p.name = std::move(name);
  p.in = http::Param::In::path;
  p.type = http::Param::Type::integer;
  return p;
}

// --- /api/projects/{project_id}/chats ---

// A page of the list starts after the chat that the cursor names: "<updated_at as stored>|<id>"
// of the last chat of the page before (the X-Next-Cursor header of that page).
struct ChatCursor {
  std::string updated_at;
  std::int64_t id = 0;
};

std::optional<ChatCursor> parse_cursor(std::string_view text) {
  auto bar = text.rfind('|');
  if (bar == std::string_view::npos || bar == 0 || bar > 64) return std::nullopt;
  ChatCursor c{std::string(text.substr(0, bar)), 0};
  std::string_view digits = text.substr(bar + 1);
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  for (char d : digits) c.id = c.id * 10 + (d - '0');
  return c;
}

// Without `limit` the whole list, as always; with it, one page (newest first) and, when more
// follow, the cursor of the next page in the X-Next-Cursor header.
asio::awaitable<Response> list_chats(Request& req) {
  const std::string lang = request_lang(req);
  std::optional<std::int64_t> limit;
  if (req.has_param("limit")) limit = req.param_int("limit");
  std::optional<ChatCursor> cursor;
  if (req.has_param("cursor")) {
    const std::string& text = req.param_str("cursor");
    cursor = parse_cursor(text);
    if (!cursor)
      throw HttpError(422, json::array{json::object{{"type", "value_error"}, {"loc", json::array{"query", "cursor"}},
                                                    {"msg", "Invalid cursor"}, {"input", text}}});
  }
  struct Page {
    std::vector<ChatResponse> chats;
    std::optional<std::string> next;
  };
  auto work = [id = req.param_int("project_id"), limit, cursor](database::Connection& db) {
    std::optional<Page> out;
    if (!db.query_one("SELECT id FROM projects WHERE id = ?", {id})) return out;
    out.emplace();
    std::string where = "WHERE project_id = ?";
    database::Params params{id};
    if (cursor) {
      where += " AND (updated_at < ? OR (updated_at = ? AND id < ?))";
      params.insert(params.end(), {cursor->updated_at, cursor->updated_at, cursor->id});
    }
    where += " ORDER BY updated_at DESC, id DESC";
    if (limit) {
      where += " LIMIT ?";
      params.emplace_back(*limit + 1);  // one more tells whether a next page exists
    }
    database::Rows rows = db.query(select_chats(where), params);
    if (limit && rows.size() > static_cast<std::size_t>(*limit)) {
      rows.pop_back();
      out->next = rows.back()["updated_at"].text_or("") + "|" + std::to_string(rows.back()["id"].as_int());
    }
    for (const auto& row : rows) out->chats.push_back(chat_from_row(row));
    return out;
  };
  auto page = co_await with_connection(std::move(work));
  if (!page) throw project_not_found(lang);
  json::array list;
  for (const auto& chat : page->chats) list.push_back(http::to_json(chat));
  Response r = Response::json(list);
  if (page->next) r.headers.emplace_back("X-Next-Cursor", *page->next);
  co_return r;
}

// What a create found: the project missing, a demonstration project, or the new chat.
struct CreateOutcome {
  bool project_missing = false;
  bool demo = false;
  std::optional<ChatResponse> chat;
};

asio::awaitable<ChatResponse> create_chat(Request& req, ChatCreate& body) {
  const std::string lang = request_lang(req);
  std::string title = body.title ? std::string(text::strip(*body.title)) : std::string();
  if (title.empty()) title = "Новый чат";
  auto work = [id = req.param_int("project_id"), title](database::Connection& db) {
    CreateOutcome out;
    // Read and write in one writing transaction: a project deleted in between cannot slip in.
    db.execute_script("BEGIN IMMEDIATE");
    auto project = db.query_one("SELECT path FROM projects WHERE id = ?", {id});
    out.project_missing = !project;
    out.demo = project && projects::is_demo_path((*project)["path"].text_or(""));
    if (out.project_missing || out.demo) {
      db.rollback();  // the write lock goes now, not when the request's connection is put away
      return out;
    }
    auto inserted = db.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, ?, ?)",
                               {id, title, std::string(config::APP_VERSION)});
    db.commit();
    out.chat = find_chat(db, inserted.last_insert_rowid);
    if (!out.chat) throw std::runtime_error("created chat row vanished");
    return out;
  };
  CreateOutcome out = co_await with_connection(std::move(work));
  if (out.project_missing) throw project_not_found(lang);
  if (out.demo) throw http::coded_error(403, "DEMO_PROJECT_READONLY", i18n::t("errors.demo_project_readonly", lang));
  log().info("Chat created: id=%s project_id=%s", out.chat->id, out.chat->project_id);
  co_return std::move(*out.chat);
}

// --- /api/chats ---

asio::awaitable<Response> delete_chat(Request& req) {
  const std::string lang = request_lang(req);
  const std::int64_t id = req.param_int("chat_id");
  auto work = [id](database::Connection& db) {
    // Messages follow through the foreign-key cascade. A run of this chat is not stopped: its
    // next store fails on the missing chat and ends it with a frame.
    auto result = db.execute("DELETE FROM chats WHERE id = ?", {id});
    db.commit();
    return result.changes > 0;
  };
  if (!co_await with_connection(std::move(work))) throw chat_not_found(lang);
  log().info("Chat deleted: id=%s", id);
  co_return Response::no_content();
}

asio::awaitable<ChatResponse> rename_chat(Request& req, ChatRename& body) {
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id"), title = std::string(text::strip(body.title))](database::Connection& db) {
    auto result = db.execute("UPDATE chats SET title = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", {title, id});
    db.commit();
    std::optional<ChatResponse> out;
    if (result.changes > 0) out = find_chat(db, id);
    return out;
  };
  auto chat = co_await with_connection(std::move(work));
  if (!chat) throw chat_not_found(lang);
  co_return std::move(*chat);
}

asio::awaitable<std::vector<MessageResponse>> get_messages(Request& req) {
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id")](database::Connection& db) {
    std::optional<std::vector<MessageResponse>> out;
    if (!db.query_one("SELECT id FROM chats WHERE id = ?", {id})) return out;
    out.emplace();
    const char* sql =
        "SELECT m.*, o.event AS outcome_event, o.code AS outcome_code, o.message AS outcome_message "
        "FROM messages m LEFT JOIN question_outcomes o ON o.message_id = m.id WHERE m.chat_id = ? ORDER BY m.id";
    for (const auto& row : db.query(sql, {id})) out->push_back(message_from_row(row));
    return out;
  };
  auto messages = co_await with_connection(std::move(work));
  if (!messages) throw chat_not_found(lang);
  co_return std::move(*messages);
}

Response event_stream_response(ai::FrameSource source) {
  Response r = Response::event_stream(std::move(source));
  r.headers.emplace_back("Connection", "keep-alive");
  return r;
}

// What ask reads in one hop: the chat, its project, and every setting.
struct AskLookup {
  bool chat_found = false;
  std::optional<std::string> project_path, project_name;
  json::object settings;
};

// The facts about the running chat that an INVESTIGATION_BUSY refusal names.
asio::awaitable<json::object> busy_detail(std::int64_t running, std::string_view lang) {
  json::object detail{{"code", "INVESTIGATION_BUSY"}, {"message", i18n::t("errors.investigation_busy", lang)}};
  auto work = [running](database::Connection& db) {
    return db.query_one(
        "SELECT c.title, c.project_id, p.name FROM chats c JOIN projects p ON p.id = c.project_id WHERE c.id = ?",
        {running});
  };
  auto row = co_await with_connection(std::move(work));
  if (row) {
    detail["chat_id"] = running;
    detail["chat_title"] = (*row)["title"].text_or("");
    detail["project_id"] = (*row)["project_id"].as_int();
    detail["project_name"] = (*row)["name"].text_or("");
    detail["step_count"] = ai::get_step_count(running);
  }
  co_return detail;
}

asio::awaitable<Response> ask(Request& req, AskRequest& body) {
  const std::string lang = request_lang(req);
  const std::int64_t chat_id = req.param_int("chat_id");
  auto work = [chat_id](database::Connection& db) {
    AskLookup out;
    auto chat = db.query_one("SELECT project_id FROM chats WHERE id = ?", {chat_id});
    if (!chat) return out;
    out.chat_found = true;
    auto project = db.query_one("SELECT path, name FROM projects WHERE id = ?", {(*chat)["project_id"].as_int()});
    if (project) {
      out.project_path = (*project)["path"].text_or("");
      out.project_name = (*project)["name"].text_or("");
    }
    out.settings = database::get_all_settings(db);
    return out;
  };
  // The settings are read here, before the busy checks, so that the checks and the
  // registration below run with no wait between them: one step for every other request.
  AskLookup found = co_await with_connection(std::move(work));
  if (!found.chat_found) throw chat_not_found(lang);
  if (!found.project_path) throw project_not_found(lang);
  if (ai::is_busy(chat_id)) throw http::coded_error(409, "CHAT_BUSY", i18n::t("errors.chat_busy", lang));
  if (auto running = ai::any_busy_except(chat_id)) {
    json::object detail = co_await busy_detail(*running, lang);
    throw HttpError(409, std::move(detail));
  }
  ai::start_loop_task(chat_id, std::string(text::strip(body.question)), std::move(*found.project_path),
                      std::move(*found.project_name), std::move(found.settings));
  co_return event_stream_response(ai::stream_events(chat_id));
}

asio::awaitable<Response> stream(Request& req) {
  const std::string lang = request_lang(req);
  const std::int64_t chat_id = req.param_int("chat_id");
  auto work = [chat_id](database::Connection& db) {
    return db.query_one("SELECT id FROM chats WHERE id = ?", {chat_id}).has_value();
  };
  if (!co_await with_connection(std::move(work))) throw chat_not_found(lang);
  // Checked after the lookup's wait, and the reader attached in the same step.
  if (!ai::is_busy(chat_id)) throw http::coded_error(404, "NOT_BUSY", "No active investigation for this chat");
  co_return event_stream_response(ai::stream_events(chat_id, req.param_int("skip_steps")));
}

asio::awaitable<std::optional<ChatResponse>> unrated(Request&) {
  auto work = [](database::Connection& db) {
    std::optional<ChatResponse> out;
    auto row = db.query_one(select_chats(
        "c WHERE c.rating IS NULL AND c.session_id IS NOT NULL AND EXISTS (SELECT 1 FROM messages m "
        "WHERE m.chat_id = c.id AND m.role = 'assistant' AND m.confidence IS NOT NULL) "
        "ORDER BY c.updated_at DESC LIMIT 1"));
    if (row) out = chat_from_row(*row);
    return out;
  };
  co_return co_await with_connection(std::move(work));
}

asio::awaitable<ActiveInvestigationResponse> active_investigation(Request&) {
  ActiveInvestigationResponse out;
  auto running = ai::any_busy();
  if (!running) co_return out;
  auto work = [id = *running](database::Connection& db) {
    return db.query_one(
        "SELECT c.id, c.title, c.project_id, p.name FROM chats c JOIN projects p ON p.id = c.project_id "
        "WHERE c.id = ?",
        {id});
  };
  auto row = co_await with_connection(std::move(work));
  if (!row) co_return out;
  ActiveInvestigation active;
  active.chat_id = (*row)["id"].as_int();
  active.chat_title = (*row)["title"].text_or("");
  active.project_id = (*row)["project_id"].as_int();
  active.project_name = (*row)["name"].text_or("");
  active.step_count = ai::get_step_count(active.chat_id);
  out.active = std::move(active);
  co_return out;
}

asio::awaitable<ChatResponse> get_chat(Request& req) {
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id")](database::Connection& db) { return find_chat(db, id); };
  auto chat = co_await with_connection(std::move(work));
  if (!chat) throw chat_not_found(lang);
  co_return std::move(*chat);
}

// What a rating stored: the chat as now stored, and the settings for the forward.
struct RateOutcome {
  std::optional<ChatResponse> chat;
  json::object settings;
};

asio::awaitable<ChatResponse> rate_chat(Request& req, RateRequest& body) {
  if (body.rating < 1 || body.rating > 5) throw http::coded_error(400, "INVALID_RATING", "Rating must be 1–5");
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id"), body](database::Connection& db) {
    RateOutcome out;
    auto result = db.execute(
        "UPDATE chats SET rating = ?, rating_comment = ?, rating_contact = ?, rated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?",
        {body.rating, body.comment, body.contact, id});
    db.commit();
    if (result.changes == 0) return out;
    out.chat = find_chat(db, id);
    out.settings = database::get_all_settings(db);
    return out;
  };
  RateOutcome out = co_await with_connection(std::move(work));
  if (!out.chat) throw chat_not_found(lang);
  if (out.chat->session_id && !out.chat->session_id->empty()) {
    auto failure = co_await ai::forward_rating(std::move(out.settings), *out.chat->session_id, body.rating,
                                                body.comment, body.contact);
    if (failure) log().warning("Failed to forward rating to server: %s", *failure);
  }
  co_return std::move(*out.chat);
}

asio::awaitable<BusyResponse> busy(Request& req) { co_return BusyResponse{ai::is_busy(req.param_int("chat_id"))}; }

asio::awaitable<StopResponse> stop(Request& req) {
  ai::request_stop(req.param_int("chat_id"));
  co_return StopResponse{"stopping"};
}

}  // namespace

void add_routes(http::Router& router) {
  using http::add_route;
  // Each route is one whole value: nothing carries over from the route above it.
  const http::Param chat_id = id_param("chat_id");
  const http::Param limit{.name = "limit", .in = http::Param::In::query, .required = false, .ge = 1, .le = 1000,
                          .description = "Answer one page of at most this many chats; the X-Next-Cursor header "
                                         "then names the next page when there is one"};
  const http::Param cursor{.name = "cursor", .in = http::Param::In::query, .type = http::Param::Type::string,
                           .required = false, .min_length = 1,
                           .description = "Where a page starts: the X-Next-Cursor header of the page before"};
  // The handler writes its own answer (for the header) but the list is still what it declares.
  add_route<NoBody, Response>(router,
      {.method = "GET", .path = "/api/projects/{project_id}/chats", .name = "list_chats", .tag = "chats",
       .summary = "List Chats", .params = {id_param("project_id"), limit, cursor},
       .response_schema = http::schema_fn<std::vector<ChatResponse>>()},
      list_chats);
  add_route<ChatCreate, ChatResponse>(router,
      {.method = "POST", .path = "/api/projects/{project_id}/chats", .name = "create_chat", .tag = "chats",
       .summary = "Create Chat", .status = 201, .params = {id_param("project_id")}},
      create_chat);
  add_route<NoBody, Response>(router,
      {.method = "DELETE", .path = "/api/chats/{chat_id}", .name = "delete_chat", .tag = "chats",
       .summary = "Delete Chat", .status = 204, .params = {chat_id}},
      delete_chat);
  add_route<ChatRename, ChatResponse>(router,
      {.method = "PATCH", .path = "/api/chats/{chat_id}", .name = "rename_chat", .tag = "chats",
       .summary = "Rename Chat", .params = {chat_id}},
      rename_chat);
  add_route<NoBody, std::vector<MessageResponse>>(router,
      {.method = "GET", .path = "/api/chats/{chat_id}/messages", .name = "get_messages", .tag = "chats",
       .summary = "Get Messages", .params = {chat_id}},
      get_messages);
  add_route<AskRequest, Response>(router,
      {.method = "POST", .path = "/api/chats/{chat_id}/ask", .name = "ask", .tag = "chats", .summary = "Ask",
       .params = {chat_id}, .response_media = "text/event-stream"},
      ask);
  const http::Param skip{.name = "skip_steps", .in = http::Param::In::query, .type = http::Param::Type::integer,
                         .required = false, .default_value = std::int64_t{0}};
  add_route<NoBody, Response>(router,
      {.method = "GET", .path = "/api/chats/{chat_id}/stream", .name = "stream", .tag = "chats",
       .summary = "Stream", .params = {chat_id, skip}, .response_media = "text/event-stream"},
      stream);
  add_route<NoBody, std::optional<ChatResponse>>(router,
      {.method = "GET", .path = "/api/chats/unrated", .name = "unrated", .tag = "chats", .summary = "Unrated"},
      unrated);
  add_route<NoBody, ActiveInvestigationResponse>(router,
      {.method = "GET", .path = "/api/chats/active-investigation", .name = "active_investigation", .tag = "chats",
       .summary = "Active Investigation"},
      active_investigation);
  add_route<NoBody, ChatResponse>(router,
      {.method = "GET", .path = "/api/chats/{chat_id}", .name = "get_chat", .tag = "chats", .summary = "Get Chat",
       .params = {chat_id}},
      get_chat);
  add_route<RateRequest, ChatResponse>(router,
      {.method = "POST", .path = "/api/chats/{chat_id}/rate", .name = "rate_chat", .tag = "chats",
       .summary = "Rate Chat", .params = {chat_id}},
      rate_chat);
  add_route<NoBody, BusyResponse>(router,
      {.method = "GET", .path = "/api/chats/{chat_id}/busy", .name = "busy", .tag = "chats", .summary = "Busy",
       .params = {chat_id}},
      busy);
  add_route<NoBody, StopResponse>(router,
      {.method = "POST", .path = "/api/chats/{chat_id}/stop", .name = "stop", .tag = "chats", .summary = "Stop",
       .params = {chat_id}},
      stop);
  add_sources_status_route(router);
}

}  // namespace drovale::chats
