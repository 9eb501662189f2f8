#include "backend/modules/ai/drovale_loop.hpp"

#include "backend/config.hpp"
#include "backend/database.hpp"
#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/chats/citations.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/runtime.hpp"
#include "backend/text/space.hpp"
#include "backend/tools/base.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace drovale::ai {

namespace jw = ::drovale::json;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.ai.drovale_loop");
  return logger;
}

// --- the registry's data: touched only on the event-loop thread, so no locks ---

}  // namespace

// One run's frames. Readers keep the list they read from, so that once the first of several
// readers has taken the history down the others still pass on what they have not yet sent.
struct RunHistory {
  std::vector<std::string> frames;
  bool finished = false;
};

namespace {

struct Registry {
  std::set<std::int64_t> busy;                                           // _busy
  std::map<std::int64_t, bool> stop_flags;                               // _stop_flags
  std::map<std::int64_t, std::int64_t> step_counts;                      // _step_counts
  std::map<std::int64_t, std::shared_ptr<RunHistory>> event_history;     // _event_history
  std::set<std::int64_t> finished;                                       // _finished
};

Registry& registry() {
  static Registry r;
  return r;
}

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kSimulatedPause = std::chrono::milliseconds(200);
constexpr std::size_t kMaxKeys = 10;
constexpr std::int64_t kSimulatedMaxSteps = 75;
constexpr std::string_view kSimulatedAnswer =
    "Симулированный ответ: модель «завершила» расследование по лимиту шагов.\n\n"
    "В реальном сценарии здесь будет частичный ответ модели.";

// A reply that does not have the shape the protocol gives (caught by the loop's guard).
class ReplyShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

double unix_time_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

bool is_empty(const json::value* v) { return is_empty_value(v); }

// The text of a member, `fallback` when missing, null or empty.
std::string member_text(const json::object& o, std::string_view key, std::string_view fallback = "") {
  const json::value* v = o.if_contains(key);
  return is_empty(v) ? std::string(fallback) : text_form(*v);
}

// A value as a stored text column: text as it is, null as NULL, anything else as its JSON.
std::optional<std::string> column_text(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return std::string(v.get_string());
  return jw::dumps(v);
}

}  // namespace

// --- frames and stored rows ---

std::string sse(std::string_view event, const json::value& data) {
  std::string out;
  out.reserve(32 + event.size());
  out += "event: ";
  out += event;
  out += "\ndata: ";
  jw::dump_to(out, data, jw::Mode::utf8);
  out += "\n\n";
  return out;
}

asio::awaitable<std::int64_t> save_message(database::Db& db, std::int64_t chat_id, std::vector<Column> columns) {
  const bool has_version = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.name == "app_version"; });
  if (!has_version) columns.push_back(Column{"app_version", std::string(config::APP_VERSION)});
  // Column names come from this unit only; values are bound.
  std::string sql = "INSERT INTO messages (chat_id";
  std::string marks = "?";
  database::Params params{chat_id};
  for (auto& c : columns) {
    sql += ", " + c.name;
    marks += ", ?";
    params.emplace_back(c.text);
  }
  sql += ") VALUES (" + marks + ")";
  auto job = [sql = std::move(sql), params = std::move(params)](database::Connection& conn) {
    auto result = conn.execute(sql, params);
    conn.commit();
    return result.last_insert_rowid;
  };
  co_return co_await db.run(std::move(job));
}

asio::awaitable<void> touch_chat(database::Db& db, std::int64_t chat_id) {
  auto job = [chat_id](database::Connection& conn) {
    conn.execute("UPDATE chats SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", {chat_id});
    conn.commit();
  };
  co_await db.run(std::move(job));
}

namespace {

asio::awaitable<void> store_session_id(database::Db& db, std::int64_t chat_id, std::string session_id) {
  auto job = [chat_id, session_id = std::move(session_id)](database::Connection& conn) {
    conn.execute("UPDATE chats SET session_id = ? WHERE id = ?", {session_id, chat_id});
    conn.commit();
  };
  co_await db.run(std::move(job));
}

// Joins a relative path to the project folder: empty and "." components dropped, ".." kept.
std::string join_relative(std::string_view project, std::string_view relative) {
  std::string out(project);
  std::size_t i = 0;
  while (i <= relative.size()) {
    std::size_t slash = relative.find('/', i);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view part = relative.substr(i, slash - i);
    if (!part.empty() && part != ".") {
      if (out.empty() || out.back() != '/') out += '/';
      out += part;
    }
    i = slash + 1;
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace

json::object prepare_args(std::string_view tool_name, const json::value& args, std::string_view project_path) {
  if (!args.is_object()) throw PrepareArgsError("ArgumentsNotObject", "tool arguments are not an object");
  json::object out = args.get_object();
  for (std::string_view key : {std::string_view("file_path"), std::string_view("path")}) {
    json::value* v = out.if_contains(key);
    if (tools::detail::counts_as_absent(v)) continue;
    if (!v->is_string()) throw PrepareArgsError("PathNotText", std::string(key) + " is not a text");
    std::string_view value = v->get_string();
    if (value.starts_with('/')) continue;
    *v = join_relative(project_path, value);
  }
  return out;
}

std::string canonical_project_path(std::string_view project_path) {
  auto resolved = tools::detail::resolve_path(tools::detail::expand_home(project_path));
  if (!resolved) throw std::runtime_error("project path cannot be resolved");
  return *resolved;
}

// --- the registry ---

bool is_busy(std::int64_t chat_id) { return registry().busy.contains(chat_id); }

std::optional<std::int64_t> any_busy_except(std::int64_t chat_id) {
  for (std::int64_t id : registry().busy)
    if (id != chat_id) return id;
  return std::nullopt;
}

std::optional<std::int64_t> any_busy() {
  if (registry().busy.empty()) return std::nullopt;
  return *registry().busy.begin();
}

std::int64_t get_step_count(std::int64_t chat_id) {
  auto it = registry().step_counts.find(chat_id);
  return it == registry().step_counts.end() ? 0 : it->second;
}

void request_stop(std::int64_t chat_id) {
  registry().stop_flags[chat_id] = true;
  log().info("Stop requested for chat_id=%s", chat_id);
}

bool should_stop(std::int64_t chat_id) {
  auto it = registry().stop_flags.find(chat_id);
  return it != registry().stop_flags.end() && it->second;
}

void clear(std::int64_t chat_id) {
  Registry& r = registry();
  r.busy.erase(chat_id);
  r.stop_flags.erase(chat_id);
  r.step_counts.erase(chat_id);
}

std::size_t history_count() { return registry().event_history.size(); }

// --- the loop ---

namespace {

// What one run carries from step to step.
struct Run {
  std::int64_t chat_id = 0;
  std::string question, project_name;
  std::string base_url, url, client_id, private_key;
  std::string project_path;  // canonical
  // The tools' limits, read from the configuration once at the start of the run.
  std::shared_ptr<const tools::ToolLimits> tool_limits;
  FrameSink emit;
  std::optional<database::Db> db;
  std::unique_ptr<http::client::Client> client;
  std::int64_t step_counter = 0;
  std::string session_id;
  std::int64_t question_id = 0;  // the stored question's row, 0 until it is stored
  // A last frame that is not an answer waits here until the run's outcome is recorded, so a
  // client that reads the messages on that frame finds the outcome stored.
  std::optional<std::string> held_frame;
};

// Whether a frame is a run's last frame that leaves no answer behind.
bool ends_without_answer(std::string_view frame) {
  return frame.starts_with("event: stopped\n") || frame.starts_with("event: error\n") ||
         frame.starts_with("event: auth_error\n");
}

// Stores how the run's question ended (question_outcomes), from its held last frame. A failure
// here (the chat deleted meanwhile, a locked file) costs only the record, never the frame.
asio::awaitable<void> record_outcome(Run& run) {
  if (!run.held_frame || run.question_id == 0) co_return;
  const std::string& frame = *run.held_frame;
  const std::size_t event_end = frame.find('\n');
  const std::string event = frame.substr(7, event_end - 7);
  std::optional<std::string> code, message;
  try {
    const std::size_t data = frame.find("data: ", event_end);
    json::value payload = json::parse(std::string_view(frame).substr(data + 6));
    if (const auto* o = payload.if_object()) {
      if (const auto* c = o->if_contains("code"); c && c->is_string()) code = std::string(c->get_string());
      if (const auto* r = o->if_contains("reason"); r && r->is_string()) code = std::string(r->get_string());
      if (const auto* m = o->if_contains("message"); m && m->is_string()) message = std::string(m->get_string());
    }
    auto job = [id = run.question_id, event, code, message](database::Connection& conn) {
      conn.execute("INSERT OR REPLACE INTO question_outcomes (message_id, event, code, message) VALUES (?, ?, ?, ?)",
                   {id, event, code, message});
      conn.commit();
    };
    database::Db db = co_await database::open_db();
    co_await db.run(std::move(job));
  } catch (...) {
    log().warning("Question outcome not stored: chat_id=%s", run.chat_id);
  }
}

// The run's held last frame, after its outcome was recorded.
asio::awaitable<void> release_held_frame(Run& run, const FrameSink& sink) {
  if (!run.held_frame) co_return;
  co_await record_outcome(run);
  sink(std::move(*run.held_frame));
  run.held_frame.reset();
}

json::object error_payload(std::string code, std::string message, json::value context) {
  return json::object{{"code", std::move(code)}, {"message", std::move(message)}, {"context", std::move(context)}};
}

// The frame of a failed request to the service, with its log line.
void emit_request_failure(Run& run, std::string_view which, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DrovaleAuthError& e) {
    log().warning("Drovale auth error (%s): reason=%s", which, e.reason);
    run.emit(sse("auth_error", json::object{{"reason", e.reason}, {"message", e.message}}));
  } catch (const DrovaleServerError& e) {
    log().warning("Drovale server error (%s): code=%s", which, e.code);
    run.emit(sse("error", error_payload(e.code, e.message, e.context)));
  } catch (...) {
    log().error("Drovale transport error (%s): %s", which, failure_description(failure));
    run.emit(sse("error", transport_error_payload(failure, run.base_url)));
  }
}

// Simulated-error mode: one chosen outcome, no service, no stop checks.
asio::awaitable<void> _emit_forced_error(Run& run) {
  run.db.emplace(co_await database::open_db());
  std::vector<Column> question_row{Column{"role", "user"}, Column{"content", run.question}};
  run.question_id = co_await save_message(*run.db, run.chat_id, std::move(question_row));
  co_await touch_chat(*run.db, run.chat_id);

  std::string_view rest = std::string_view(run.question).substr(FAULT_PREFIX.size());
  std::string code(rest);
  json::object extras;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    code = std::string(rest.substr(0, colon));
    try {
      json::value parsed = decode_json_body(rest.substr(colon + 1));  // as deep as a reply may nest
      if (parsed.is_object()) extras = std::move(parsed.get_object());
    } catch (const ReplyNotJson&) {
      // Not JSON: no extras.
    }
  }
  code = std::string(text::strip(code));
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (code.empty()) code = "DROVALE_PROTOCOL_ERROR";

  co_await sleep_for(kSimulatedPause);

  if (code == "AUTH_ERROR") {
    run.emit(sse("auth_error", json::object{{"reason", member_text(extras, "reason", "invalid_signature")},
                                             {"message", member_text(extras, "message", "Simulated authentication failure")}}));
  } else if (code == "MODEL_STEPS_EXCEEDED") {
    std::vector<Column> final_row{Column{"role", "assistant"}, Column{"content", std::string(kSimulatedAnswer)},
                                  Column{"sources", "[]"}, Column{"confidence", "medium"},
                                  Column{"confidence_reasoning", "Simulated for UI preview"},
                                  Column{"forced_done", "max_steps"}};
    co_await save_message(*run.db, run.chat_id, std::move(final_row));
    co_await touch_chat(*run.db, run.chat_id);
    const json::value* max_steps = extras.if_contains("max_steps");
    run.emit(sse("done", json::object{{"answer", kSimulatedAnswer},
                                       {"sources", json::array()},
                                       {"confidence", "medium"},
                                       {"confidence_reasoning", "Simulated for UI preview"},
                                       {"forced", "max_steps"},
                                       {"max_steps", is_empty(max_steps) ? json::value(kSimulatedMaxSteps) : *max_steps},
                                       {"ts", unix_time_now()}}));
  } else {
    const json::value* context = extras.if_contains("context");
    run.emit(sse("error", error_payload(code, member_text(extras, "message", "Simulated " + code),
                                         is_empty(context) ? json::value(json::object()) : *context)));
  }
}

// What the answer's sources said as it is stored, for telling later that they changed. A
// failure here costs only that record: the answer itself stands.
asio::awaitable<void> record_fingerprints(Run& run, std::int64_t message_id, const json::value& sources) {
  if (projects::is_demo_path(run.project_path)) co_return;
  try {
    auto take = [project = run.project_path, sources] { return citations::take_fingerprints(project, sources); };
    std::vector<citations::Fingerprint> prints = co_await runtime::run_blocking(std::move(take));
    if (prints.empty()) co_return;
    auto store = [message_id, prints = std::move(prints)](database::Connection& conn) {
      citations::store_fingerprints(conn, message_id, prints);
      conn.commit();
    };
    co_await run.db->run(std::move(store));
  } catch (const std::exception& e) {
    log().warning("Source fingerprints not recorded: message_id=%s error=%s", message_id, e.what());
  }
}

// The final answer of a reply: stored, the chat touched, then `done`.
asio::awaitable<void> finish_with_answer(Run& run, const json::value& done_member) {
  if (!done_member.is_object()) throw ReplyShapeError("done is not an object");
  const json::object& done = done_member.get_object();
  const json::value* answer_v = done.if_contains("answer");
  json::value answer = answer_v ? *answer_v : json::value("");
  const json::value* sources_v = done.if_contains("sources");
  json::value sources = is_empty(sources_v) ? json::value(json::array()) : *sources_v;
  const json::value* confidence_v = done.if_contains("confidence");
  json::value confidence = confidence_v ? *confidence_v : json::value("low");
  const json::value* reasoning_v = done.if_contains("confidence_reasoning");
  json::value reasoning = reasoning_v ? *reasoning_v : json::value("");
  const std::string forced = member_text(done, "forced");
  const json::value* max_steps_v = done.if_contains("max_steps");
  json::value max_steps = max_steps_v ? *max_steps_v : json::value(nullptr);

  std::vector<Column> columns{Column{"role", "assistant"},
                              Column{"content", column_text(answer)},
                              Column{"sources", jw::dumps(sources, jw::Mode::ensure_ascii)},
                              Column{"confidence", column_text(confidence)},
                              Column{"confidence_reasoning", column_text(reasoning)}};
  if (!forced.empty()) columns.push_back(Column{"forced_done", forced});
  const std::int64_t message_id = co_await save_message(*run.db, run.chat_id, std::move(columns));
  co_await record_fingerprints(run, message_id, sources);
  co_await touch_chat(*run.db, run.chat_id);
  run.emit(sse("done", json::object{{"answer", std::move(answer)},
                                     {"sources", std::move(sources)},
                                     {"confidence", std::move(confidence)},
                                     {"confidence_reasoning", std::move(reasoning)},
                                     {"forced", forced},
                                     {"max_steps", std::move(max_steps)},
                                     {"ts", unix_time_now()}}));
}

void emit_protocol_error(Run& run, const json::object& reply);

// The error frame of a reply with a detail or without tool calls.
void finish_with_reply_error(Run& run, const json::object& reply) {
  const json::value* detail = reply.if_contains("detail");
  if (detail && detail->is_object()) {
    const json::object& d = detail->get_object();
    const json::value* code = d.if_contains("code");
    if (!is_empty(code)) {
      const json::value* context = d.if_contains("context");
      run.emit(sse("error", error_payload(text_form(*code), member_text(d, "message"),
                                           is_empty(context) ? json::value(json::object()) : *context)));
      return;
    }
  }
  emit_protocol_error(run, reply);
}

// The error frame of a reply the client does not understand, with its log line.
void emit_protocol_error(Run& run, const json::object& reply) {
  log().error("Drovale protocol error: %s", json::serialize(reply));
  json::array keys;
  for (const auto& member : reply) {
    if (keys.size() == kMaxKeys) break;
    keys.emplace_back(member.key());
  }
  run.emit(sse("error", error_payload("DROVALE_PROTOCOL_ERROR", "Upstream returned a response the client doesn't understand",
                                       json::object{{"keys", std::move(keys)}})));
}

std::string tool_failure_kind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const tools::ToolError& e) {
    return e.kind();
  } catch (...) {
    return failure_kind_name(failure);
  }
}

// Runs one tool call on the worker pool and returns the text for the service.
asio::awaitable<std::string> run_tool_call(Run& run, const std::string& name, const json::value& arguments) {
  json::object prepared;
  try {
    prepared = prepare_args(name, arguments, run.project_path);
  } catch (const PrepareArgsError& e) {
    co_return "Error: " + e.kind;
  }
  const auto started = std::chrono::steady_clock::now();
  auto job = [name, prepared = std::move(prepared), project = run.project_path, limits = run.tool_limits]() {
    std::string text = tools::execute_tool(name, prepared, project, *limits);
    return tools::strip_project(text, project);
  };
  std::string result;
  std::exception_ptr failure;
  try {
    result = co_await runtime::run_blocking(std::move(job));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string kind = tool_failure_kind(failure);
    result = "Error executing " + name + ": " + kind;
    log().error("Tool error: tool=%s err_type=%s", name, kind);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log().info("Tool: tool=%s elapsed=%.3fs", name, elapsed);
  co_return result;
}

// The normal mode up to its terminal frame; failures outside the request table leave by exception.
// The run commits twice a step. In write-ahead-log mode, synchronous NORMAL keeps every commit
// through a crash of the program (the SIGKILL test) and never corrupts the file; only a power
// cut may lose the last commits. FULL would wait for the disk twice a step. The connection may
// go back to the idle set afterwards, so the run sets FULL again at its end.
asio::awaitable<void> set_synchronous(database::Db& db, bool full) {
  auto job = [full](database::Connection& conn) {
    conn.execute_script(full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
  };
  co_await db.run(std::move(job));
}

asio::awaitable<void> drive(Run& run) {
  run.db.emplace(co_await database::open_db());
  co_await set_synchronous(*run.db, false);
  std::vector<Column> question_row{Column{"role", "user"}, Column{"content", run.question}};
  run.question_id = co_await save_message(*run.db, run.chat_id, std::move(question_row));
  co_await touch_chat(*run.db, run.chat_id);
  run.step_counter = 0;

  run.client = std::make_unique<http::client::Client>(std::chrono::seconds(DROVALE_TIMEOUT));
  log().info("Drovale session start: chat_id=%s project=%s server=%s", run.chat_id, run.project_name, run.base_url);

  json::value reply;
  std::exception_ptr failure;
  try {
    reply = co_await send_new_session(run.url, run.question, run.project_name, *run.client, run.client_id,
                                       run.private_key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    emit_request_failure(run, "new session", failure);
    co_return;
  }
  if (!reply.is_object()) throw ReplyShapeError("reply is not an object");
  if (const json::value* sid = reply.get_object().if_contains("session_id"); sid && !sid->is_null()) {
    if (!sid->is_string()) throw ReplyShapeError("session_id is not a text");
    run.session_id = std::string(sid->get_string());
  }
  log().info("Drovale session_id=%s", run.session_id.empty() ? std::string("?") : first_chars(run.session_id, 8));
  if (!run.session_id.empty()) co_await store_session_id(*run.db, run.chat_id, run.session_id);

  for (;;) {
    if (should_stop(run.chat_id)) {  // stop check 1
      run.emit(sse("stopped", json::object()));
      co_return;
    }
    if (!reply.is_object()) throw ReplyShapeError("reply is not an object");
    const json::object& r = reply.get_object();
    // A number past a double's range anywhere in the reply would reach the frames and the
    // stored messages as a text no JSON reader takes.
    if (holds_non_finite(reply)) {
      emit_protocol_error(run, r);
      co_return;
    }
    if (const json::value* done = r.if_contains("done")) {
      co_await finish_with_answer(run, *done);
      co_return;
    }
    const json::value* calls_v = r.if_contains("tool_calls");
    if (r.contains("detail") || !calls_v) {
      finish_with_reply_error(run, r);
      co_return;
    }
    const std::string content = member_text(r, "content");
    if (!is_empty(calls_v) && !calls_v->is_array()) throw ReplyShapeError("tool_calls is not a list");
    const json::array calls = is_empty(calls_v) ? json::array() : calls_v->get_array();
    if (calls.empty()) {
      log().warning("Drovale server returned no tool_calls for session=%s", run.session_id);
      run.emit(sse("error", error_payload("DROVALE_PROTOCOL_ERROR", "Server response has no tool_calls", json::object())));
      co_return;
    }
    if (!content.empty()) run.emit(sse("assistant_step", json::object{{"content", content}}));
    std::optional<std::string> interim;
    if (!content.empty()) interim = content;
    std::vector<Column> interim_row{Column{"role", "assistant"}, Column{"content", interim}};
    co_await save_message(*run.db, run.chat_id, std::move(interim_row));

    json::array tool_results;
    for (const json::value& call_v : calls) {
      if (should_stop(run.chat_id)) {  // stop check 2
        run.emit(sse("stopped", json::object()));
        co_return;
      }
      if (!call_v.is_object()) throw ReplyShapeError("a tool call is not an object");
      const json::object& call = call_v.get_object();
      const json::value* name_v = call.if_contains("name");
      if (!name_v || !name_v->is_string()) throw ReplyShapeError("a tool call has no name");
      const std::string name(name_v->get_string());
      const json::value* id_v = call.if_contains("id");
      const std::string id = (!id_v || id_v->is_null()) ? std::string() : text_form(*id_v);
      json::value arguments = json::object();
      if (const json::value* a = call.if_contains("arguments"); a && !a->is_null()) {
        if (a->is_string()) {
          boost::system::error_code ec;
          json::value parsed = drovale::json::parse(a->get_string(), ec);  // as deep as the reply may be
          if (!ec) arguments = std::move(parsed);
        } else {
          arguments = *a;
        }
      }
      run.step_counter += 1;
      registry().step_counts[run.chat_id] = run.step_counter;
      std::string result = co_await run_tool_call(run, name, arguments);
      tool_results.push_back(json::object{{"tool_call_id", id}, {"name", name}, {"content", std::move(result)}});
    }
    co_await touch_chat(*run.db, run.chat_id);
    if (should_stop(run.chat_id)) {  // stop check 3
      run.emit(sse("stopped", json::object()));
      co_return;
    }
    failure = nullptr;
    try {
      reply = co_await send_continuation(run.url, run.session_id, std::move(tool_results), *run.client, run.client_id,
                                          run.private_key);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      emit_request_failure(run, "continuation", failure);
      co_return;
    }
  }
}

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void close_run(Run& run) {
  if (run.client) run.client->close();
  run.client.reset();
  run.db.reset();  // rolls back nothing (every write is committed) and closes on its lane
}

}  // namespace

asio::awaitable<void> run_drovale_loop(std::int64_t chat_id, std::string question, std::string project_path,
                                       std::string project_name, json::object settings, FrameSink emit) {
  Run run;
  run.chat_id = chat_id;
  run.question = std::move(question);
  run.project_name = std::move(project_name);
  FrameSink sink = std::move(emit);
  run.emit = [&run, &sink](std::string&& frame) {
    if (ends_without_answer(frame)) run.held_frame = std::move(frame);
    else sink(std::move(frame));
  };
  try {
    run.base_url = base_url(settings, true);
    run.url = investigations_url(run.base_url);
    run.client_id = setting_text(settings, "client_id");
    run.private_key = setting_text(settings, "client_private_key");
    run.project_path = canonical_project_path(project_path);
    run.tool_limits = std::make_shared<const tools::ToolLimits>(tools::ToolLimits::from_config());
  } catch (...) {
    // Ends at once, without a frame; the marks go all the same.
    clear(chat_id);
    co_return;
  }
  registry().busy.insert(chat_id);
  registry().stop_flags.erase(chat_id);

  std::exception_ptr failure;
  if (run.question.starts_with(FAULT_PREFIX)) {
    try {
      co_await _emit_forced_error(run);
    } catch (...) {
      // A database failure here ends the run without a terminal frame.
    }
    close_run(run);
    co_await release_held_frame(run, sink);
    clear(chat_id);
    co_return;
  }

  try {
    co_await drive(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (run.db) {
    try {
      co_await set_synchronous(*run.db, true);
    } catch (...) {
      run.db.reset();  // not put back as it is: closed
    }
  }
  close_run(run);
  if (failure) {
    if (is_cancellation(failure)) {
      run.emit(sse("stopped", json::object()));
    } else {
      const std::string description = failure_description(failure);
      log().log_with_trace(logging::ERROR, failure_kind_name(failure) + ": " + description, "Drovale loop crashed: %s",
                           description);
      run.emit(sse("error", json::object{{"message", description}}));
    }
  }
  co_await release_held_frame(run, sink);
  clear(chat_id);
}

// --- starting and replaying runs ---

void start_loop_task(std::int64_t chat_id, std::string question, std::string project_path, std::string project_name,
                     json::object settings) {
  // One step (no co_await): the registration's four changes.
  Registry& r = registry();
  auto history = std::make_shared<RunHistory>();
  r.event_history[chat_id] = history;
  r.finished.erase(chat_id);
  r.busy.insert(chat_id);
  r.stop_flags.erase(chat_id);

  FrameSink sink = [chat_id, history](std::string frame) {
    auto it = registry().event_history.find(chat_id);
    if (it == registry().event_history.end() || it->second != history) return;  // taken down: dropped
    history->frames.push_back(std::move(frame));
  };
  auto task = [](std::int64_t chat_id, std::string question, std::string project_path, std::string project_name,
                 json::object settings, FrameSink sink, std::shared_ptr<RunHistory> history) -> asio::awaitable<void> {
    co_await run_drovale_loop(chat_id, std::move(question), std::move(project_path), std::move(project_name),
                              std::move(settings), std::move(sink));
    // The loop cleared the busy mark as its last act; the return from a child coroutine resumes
    // this one directly, with no other handler of the loop in between, so the two are one step.
    registry().finished.insert(chat_id);
    history->finished = true;
  };
  asio::co_spawn(runtime::loop(),
                 task(chat_id, std::move(question), std::move(project_path), std::move(project_name),
                      std::move(settings), std::move(sink), std::move(history)),
                 asio::detached);
}

namespace {

struct ReaderState {
  std::int64_t chat_id = 0;
  std::int64_t skip = 0;
  std::int64_t skipped = 0;
  std::size_t position = 0;
  std::shared_ptr<RunHistory> list;
  bool ended = false;

  // Frames from the current position, joined; marks the end when there is nothing more.
  std::string take() {
    Registry& r = registry();
    if (!list) {
      auto it = r.event_history.find(chat_id);
      if (it != r.event_history.end()) list = it->second;
    }
    std::string out;
    if (list) {
      while (position < list->frames.size()) {
        const std::string& frame = list->frames[position++];
        // The frame's own event line, not its text anywhere: an answer may quote that line.
        if (skipped < skip && frame.starts_with("event: assistant_step\n")) {
          ++skipped;
          continue;
        }
        out += frame;
      }
    }
    // End test and take-down in one step. A reader whose list was taken down by another reader
    // (or replaced by a next run) has passed on all of it by now, and ends as well.
    auto it = r.event_history.find(chat_id);
    const bool current = list && it != r.event_history.end() && it->second == list;
    if (list && (list->finished || !current)) {
      if (current) {
        r.event_history.erase(it);
        r.finished.erase(chat_id);
      }
      ended = true;
    } else if (!list && (r.finished.contains(chat_id) || !r.busy.contains(chat_id))) {
      r.finished.erase(chat_id);
      ended = true;
    }
    return out;
  }
};

}  // namespace

FrameSource stream_events(std::int64_t chat_id, std::int64_t skip_assistant_steps) {
  auto state = std::make_shared<ReaderState>();
  state->chat_id = chat_id;
  state->skip = skip_assistant_steps;
  // Attached now, so that a reader made right after a registration sees that run's list.
  if (auto it = registry().event_history.find(chat_id); it != registry().event_history.end()) state->list = it->second;
  return [state]() -> asio::awaitable<std::optional<std::string>> {
    for (;;) {
      if (state->ended) co_return std::nullopt;
      std::string chunk = state->take();
      if (!chunk.empty()) co_return chunk;
      if (state->ended) co_return std::nullopt;
      co_await sleep_for(kPollInterval);
    }
  };
}

}  // namespace drovale::ai
