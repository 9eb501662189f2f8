/*
 * Serves the HTTP endpoints for chats: listing, creating, renaming, deleting and rating them,
 * reading their messages, and asking a question whose answer is streamed. Handlers that need
 * stored data pack the query into a lambda, hand it to with_connection and wait; the lambda
 * reports a missing row as an empty optional or a flag, and the handler turns that into an
 * HttpError after the wait. Running investigations are tracked by the ai functions, keyed by chat
 * id, and not looked up in the database here. A busy check and the start or attach that depends on
 * it must stay free of any co_await in between, or another request could change the answer.
 * add_routes ties the handlers to their paths.
 */
#include "backend/modules/chats/routes.hpp"

#include "backend/http/coded_error.hpp"
#include "backend/i18n.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/drovale_loop.hpp"
#include "backend/modules/ai/sending.hpp"
#include "backend/modules/chats/schemas.hpp"
#include "backend/modules/chats/sources_route.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/modules/projects/store.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/settings_store.hpp"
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

// Built on the first call and kept for the life of the process, so no other static initialiser can
// meet it unconstructed.
const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.chats.routes");
  return logger;
}

// Returns the error and does not throw it, so each call site needs its own throw. The code is
// fixed and only the message follows the request's language.
HttpError chat_not_found(std::string_view lang) {
  return http::coded_error(404, "CHAT_NOT_FOUND", i18n::t("errors.chat_not_found", lang));
}

HttpError project_not_found(std::string_view lang) {
  return http::coded_error(404, "PROJECT_NOT_FOUND", i18n::t("errors.project_not_found", lang));
}

// The name has to match both the placeholder in the route's path and the text the handler gives to
// param_int; a rename in one place alone breaks the pairing.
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
std::optional<store::ChatCursor> parse_cursor(std::string_view text) {
  // Splits at the last bar, since the id is digits only: "a|b|7" gives "a|b" and 7. A missing bar,
  // an empty first part or one longer than 64 bytes makes the cursor invalid.
  auto bar = text.rfind('|');
  if (bar == std::string_view::npos || bar == 0 || bar > 64) return std::nullopt;
  store::ChatCursor c{std::string(text.substr(0, bar)), 0};
  std::string_view digits = text.substr(bar + 1);
  // Eighteen digits at most keeps the sum below inside a signed 64-bit integer, whose largest
  // value has nineteen. A sign or a space is refused here too, so the loop sees plain digits only.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // For "42" the id goes 0, 4, 42.
  for (char d : digits) c.id = c.id * 10 + (d - '0');
  return c;
}

// Without `limit` the whole list, as always; with it, one page (newest first) and, when more
// follow, the cursor of the next page in the X-Next-Cursor header.
asio::awaitable<Response> list_chats(Request& req) {
  const std::string lang = request_lang(req);
  // Limit and cursor have no default value in their route, so has_param has to be asked before
  // either is read. They stay independent: a cursor without a limit is passed on as well.
  std::optional<std::int64_t> limit;
  if (req.has_param("limit")) limit = req.param_int("limit");
  std::optional<store::ChatCursor> cursor;
  if (req.has_param("cursor")) {
    const std::string& text = req.param_str("cursor");
    cursor = parse_cursor(text);
    // A malformed cursor is refused before any database work, with a detail shaped like a
    // validation error that names the query parameter and repeats the input.
    if (!cursor)
      throw HttpError(422, json::array{json::object{{"type", "value_error"}, {"loc", json::array{"query", "cursor"}},
                                                    {"msg", "Invalid cursor"}, {"input", text}}});
  }
  // The lambda holds copies of what it needs and never touches the request. An empty result means
  // the project is missing; a project without chats still gives a page, with an empty list.
  auto work = [id = req.param_int("project_id"), limit, cursor](database::Connection& db) {
    std::optional<store::ChatPage> out;
    if (!projects::store::project_exists(db, id)) return out;
    out = store::list_chats(db, id, cursor, limit);
    return out;
  };
  auto page = co_await with_connection(std::move(work));
  if (!page) throw project_not_found(lang);
  json::array list;
  for (const auto& chat : page->chats) list.push_back(http::to_json(chat));
  Response r = Response::json(list);
  // The header is left out when no page follows, which is how a client knows that it has reached
  // the end.
  if (page->next) r.headers.emplace_back("X-Next-Cursor", *page->next);
  co_return r;
}

// What a create found: the project missing, a demonstration project, or the new chat.
struct CreateOutcome {
  // The handler tests the two flags in this order. When both are false, chat is filled, because
  // the lambda throws if it cannot read the new row back.
  bool project_missing = false;
  bool demo = false;
  std::optional<ChatResponse> chat;
};

// The checks and the insert share one transaction inside the lambda, which only records what it
// found. The matching error is thrown after the wait, when the transaction has already been rolled
// back or committed.
asio::awaitable<ChatResponse> create_chat(Request& req, ChatCreate& body) {
  const std::string lang = request_lang(req);
  std::string title = body.title ? std::string(text::strip(*body.title)) : std::string();
  // A title that is absent and one that strips down to nothing both get the default title.
  if (title.empty()) title = store::kDefaultTitle;
  auto work = [id = req.param_int("project_id"), title](database::Connection& db) {
    CreateOutcome out;
    // Read and write in one writing transaction: a project deleted in between cannot slip in.
    db.execute_script("BEGIN IMMEDIATE");
    auto path = projects::store::project_path(db, id);
    out.project_missing = !path;
    // The path is tested first, so a missing project is never dereferenced and counts as missing,
    // not as a demonstration project.
    out.demo = path && projects::is_demo_path(*path);
    if (out.project_missing || out.demo) {
      db.rollback();  // the write lock goes now, not when the request's connection is put away
      return out;
    }
    const std::int64_t chat_id = store::insert_chat(db, id, title);
    db.commit();
    // Read back so that the answer shows the row as stored, including values that the insert was
    // not given here.
    out.chat = store::find_chat(db, chat_id);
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
    const bool deleted = store::delete_chat(db, id);
    // Committed whether or not a row went away; deleted alone decides between the 204 and the 404.
    db.commit();
    return deleted;
  };
  if (!co_await with_connection(std::move(work))) throw chat_not_found(lang);
  log().info("Chat deleted: id=%s", id);
  co_return Response::no_content();
}

// The stripped title is computed while the lambda is built, so the lambda owns its text and does
// not refer to the request body.
asio::awaitable<ChatResponse> rename_chat(Request& req, ChatRename& body) {
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id"), title = std::string(text::strip(body.title))](database::Connection& db) {
    const bool renamed = store::rename_chat(db, id, title);
    db.commit();
    std::optional<ChatResponse> out;
    // The row is read only when the rename hit one. An empty result therefore covers an unknown
    // chat, and also one that was gone by the time of this read.
    if (renamed) out = store::find_chat(db, id);
    return out;
  };
  auto chat = co_await with_connection(std::move(work));
  if (!chat) throw chat_not_found(lang);
  co_return std::move(*chat);
}

// Existence is checked separately because an empty message list is a valid answer: a chat without
// messages gives an empty array, an unknown chat a 404.
asio::awaitable<std::vector<MessageResponse>> get_messages(Request& req) {
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id")](database::Connection& db) {
    std::optional<std::vector<MessageResponse>> out;
    if (!store::chat_exists(db, id)) return out;
    out = store::chat_messages(db, id);
    return out;
  };
  auto messages = co_await with_connection(std::move(work));
  if (!messages) throw chat_not_found(lang);
  co_return std::move(*messages);
}

// Shared by ask and stream, so that a reader who starts a run and one who joins it later get the
// same headers.
Response event_stream_response(ai::FrameSource source) {
  Response r = Response::event_stream(std::move(source));
  r.headers.emplace_back("Connection", "keep-alive");
  return r;
}

// What ask reads in one hop: the chat, its project, and every setting.
struct AskLookup {
  bool chat_found = false;
  // Both are set together or not at all, so ask tests only the path before it takes the two. With
  // chat_found true and these empty, the chat exists but its project was not found.
  std::optional<std::string> project_path, project_name;
  json::object settings;
};

// The facts about the running chat that an INVESTIGATION_BUSY refusal names.
asio::awaitable<json::object> busy_detail(std::int64_t running, std::string_view lang) {
  // Code and message are always present. The remaining fields are added only if the running chat
  // can still be read, so a client must cope without them.
  json::object detail{{"code", "INVESTIGATION_BUSY"}, {"message", i18n::t("errors.investigation_busy", lang)}};
  auto work = [running](database::Connection& db) { return store::chat_heading(db, running); };
  auto heading = co_await with_connection(std::move(work));
  if (heading) {
    detail["chat_id"] = running;
    detail["chat_title"] = heading->title;
    detail["project_id"] = heading->project_id;
    detail["project_name"] = heading->project_name;
    // Asked after the wait, so the count is the one at the time of the refusal and not from before
    // the lookup.
    detail["step_count"] = ai::get_step_count(running);
  }
  co_return detail;
}

// Refusals come in a fixed order: unknown chat, missing project, this chat already running,
// another chat running. Only one investigation runs at a time across all chats, and a request that
// passes starts its run and becomes a reader of it.
asio::awaitable<Response> ask(Request& req, AskRequest& body) {
  const std::string lang = request_lang(req);
  const std::int64_t chat_id = req.param_int("chat_id");
  auto work = [chat_id](database::Connection& db) {
    AskLookup out;
    auto project_id = store::chat_project_id(db, chat_id);
    if (!project_id) return out;
    out.chat_found = true;
    if (auto project = projects::store::project_folder(db, *project_id)) {
      out.project_path = std::move(project->path);
      out.project_name = std::move(project->name);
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
  // The wait in busy_detail lies on a path that ends in a throw, so the path that goes on to start
  // a run still has no wait after the checks.
  if (auto running = ai::any_busy_except(chat_id)) {
    json::object detail = co_await busy_detail(*running, lang);
    throw HttpError(409, std::move(detail));
  }
  // Path, name and settings are moved into the run, so found must not be used after this call. The
  // run is registered under chat_id, which is how stream_events finds it on the next line.
  ai::start_loop_task(chat_id, std::string(text::strip(body.question)), std::move(*found.project_path),
                      std::move(*found.project_name), std::move(found.settings));
  co_return event_stream_response(ai::stream_events(chat_id));
}

// Joins a run that is already going and never starts one. The chat is looked up first, so an
// unknown chat and a known but idle one both give 404, with different codes.
asio::awaitable<Response> stream(Request& req) {
  const std::string lang = request_lang(req);
  const std::int64_t chat_id = req.param_int("chat_id");
  auto work = [chat_id](database::Connection& db) { return store::chat_exists(db, chat_id); };
  if (!co_await with_connection(std::move(work))) throw chat_not_found(lang);
  // Checked after the lookup's wait, and the reader attached in the same step.
  if (!ai::is_busy(chat_id)) throw http::coded_error(404, "NOT_BUSY", "No active investigation for this chat");
  // skip_steps lets a reader that reconnects pass over steps it already has; it is 0 when the
  // request leaves it out.
  co_return event_stream_response(ai::stream_events(chat_id, req.param_int("skip_steps")));
}

// Finding no unrated chat is a normal answer here, an empty optional, and not a 404.
asio::awaitable<std::optional<ChatResponse>> unrated(Request&) {
  auto work = [](database::Connection& db) { return store::latest_unrated(db); };
  co_return co_await with_connection(std::move(work));
}

// Answers with active left empty in two cases: nothing is running, or the running chat's row can
// no longer be read, for example because it was deleted during its run.
asio::awaitable<ActiveInvestigationResponse> active_investigation(Request&) {
  ActiveInvestigationResponse out;
  auto running = ai::any_busy();
  if (!running) co_return out;
  auto work = [id = *running](database::Connection& db) { return store::chat_heading(db, id); };
  auto heading = co_await with_connection(std::move(work));
  if (!heading) co_return out;
  ActiveInvestigation active;
  active.chat_id = heading->id;
  active.chat_title = std::move(heading->title);
  active.project_id = heading->project_id;
  active.project_name = std::move(heading->project_name);
  // Uses the id already copied into active. The count is read after the database wait, so it is as
  // fresh as this answer can have it.
  active.step_count = ai::get_step_count(active.chat_id);
  out.active = std::move(active);
  co_return out;
}

asio::awaitable<ChatResponse> get_chat(Request& req) {
  const std::string lang = request_lang(req);
  auto work = [id = req.param_int("chat_id")](database::Connection& db) { return store::find_chat(db, id); };
  auto chat = co_await with_connection(std::move(work));
  if (!chat) throw chat_not_found(lang);
  co_return std::move(*chat);
}

// What a rating stored: the chat as now stored, and the settings for the forward.
struct RateOutcome {
  std::optional<ChatResponse> chat;
  json::object settings;
};

// The rating is stored and committed first and forwarded second. A failed forward is only logged,
// so the caller still gets the stored chat.
asio::awaitable<ChatResponse> rate_chat(Request& req, RateRequest& body) {
  // Both ends are allowed: 1 and 5 pass, while 0 and 6 are refused before the database is touched.
  if (body.rating < 1 || body.rating > 5) throw http::coded_error(400, "INVALID_RATING", "Rating must be 1–5");
  const std::string lang = request_lang(req);
  // The body is copied into the lambda and not moved, because rating, comment and contact are
  // needed again for the forward.
  auto work = [id = req.param_int("chat_id"), body](database::Connection& db) {
    RateOutcome out;
    const bool rated = store::rate_chat(db, id, body.rating, body.comment, body.contact);
    db.commit();
    // Leaves chat empty, which the handler reports as a 404, and saves reading settings that would
    // have no use.
    if (!rated) return out;
    out.chat = store::find_chat(db, id);
    out.settings = database::get_all_settings(db);
    return out;
  };
  RateOutcome out = co_await with_connection(std::move(work));
  if (!out.chat) throw chat_not_found(lang);
  // A chat without a session id, or with an empty one, has nothing to forward the rating to; it is
  // kept locally only.
  if (out.chat->session_id && !out.chat->session_id->empty()) {
    auto failure = co_await ai::forward_rating(std::move(out.settings), *out.chat->session_id, body.rating,
                                                body.comment, body.contact);
    if (failure) log().warning("Failed to forward rating to server: %s", *failure);
  }
  co_return std::move(*out.chat);
}

// Makes no database lookup, so an unknown chat id is not reported as a 404 here.
asio::awaitable<BusyResponse> busy(Request& req) { co_return BusyResponse{ai::is_busy(req.param_int("chat_id"))}; }

// Only passes the request on and does not wait for the run to end, hence "stopping". The answer is
// the same whatever the state of the chat.
asio::awaitable<StopResponse> stop(Request& req) {
  ai::request_stop(req.param_int("chat_id"));
  co_return StopResponse{"stopping"};
}

}  // namespace

// The first template argument is the body type, NoBody for handlers that take the request alone;
// the second is what the handler returns. A handler that returns Response sets its own status and
// headers, so the status given in its route has to agree with it.
void add_routes(http::Router& router) {
  using http::add_route;
  // Each route is one whole value: nothing carries over from the route above it.
  const http::Param chat_id = id_param("chat_id");
  // Bounds are inclusive, 1 to 1000. With no default value, leaving it out stays distinguishable
  // from giving a number, and list_chats then returns the whole list.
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
  // create_chat returns only the chat, so the 201 has to be given here.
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
  // The default lets the stream handler call param_int without asking has_param first, unlike
  // limit and cursor above.
  const http::Param skip{.name = "skip_steps", .in = http::Param::In::query, .type = http::Param::Type::integer,
                         .required = false, .default_value = std::int64_t{0}};
  add_route<NoBody, Response>(router,
      {.method = "GET", .path = "/api/chats/{chat_id}/stream", .name = "stream", .tag = "chats",
       .summary = "Stream", .params = {chat_id, skip}, .response_media = "text/event-stream"},
      stream);
  // This path also has the shape of /api/chats/{chat_id}, with "unrated" in the place of the id,
  // as does active-investigation below. Both are registered ahead of that route.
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
  // The route for the status of cited sources is defined elsewhere and joins the same router here,
  // so callers of add_routes get it without a separate call.
  add_sources_status_route(router);
}

}  // namespace drovale::chats
