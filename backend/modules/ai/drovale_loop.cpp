#include "backend/modules/ai/drovale_loop.hpp"

#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/failures.hpp"
#include "backend/modules/ai/fault_mode.hpp"
#include "backend/modules/ai/frames.hpp"
#include "backend/modules/ai/reply.hpp"
#include "backend/modules/ai/reply_source.hpp"
#include "backend/modules/ai/tool_args.hpp"
#include "backend/modules/chats/citations.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/runtime.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"
#include "backend/tools/paths.hpp"
#include "backend/tools/registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <system_error>
#include <variant>

namespace drovale::ai {

namespace jw = ::drovale::json;
namespace store = ::drovale::chats::store;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.ai.drovale_loop");
  return logger;
}

// A value as a stored text column: text as it is, null as NULL, anything else as its JSON.
std::optional<std::string> column_text(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return std::string(v.get_string());
  return jw::dumps(v);
}

// What one run carries from step to step.
struct Run {
  std::int64_t chat_id = 0;
  std::string question, project_name;
  std::string project_path;  // canonical
  // The tools' limits, read from the configuration once at the start of the run.
  std::shared_ptr<const tools::ToolLimits> tool_limits;
  FrameSink emit;
  std::optional<database::Db> db;
  std::unique_ptr<ReplySource> source;  // the service, or a local engine
  std::int64_t step_counter = 0;
  std::string session_id;
  std::int64_t question_id = 0;  // the stored question's row, 0 until it is stored
  // A last frame that is not an answer waits here until the run's outcome is recorded, so a
  // client that reads the messages on that frame finds the outcome stored.
  std::optional<std::string> held_frame;
};

// --- the run's rows, through the chat store on the run's own connection ---

asio::awaitable<std::int64_t> store_message(Run& run, store::NewMessage message) {
  auto job = [chat_id = run.chat_id, message = std::move(message)](database::Connection& conn) {
    const std::int64_t id = store::insert_message(conn, chat_id, message);
    conn.commit();
    return id;
  };
  co_return co_await run.db->run(std::move(job));
}

asio::awaitable<void> touch_chat(Run& run) {
  auto job = [chat_id = run.chat_id](database::Connection& conn) {
    store::touch_chat(conn, chat_id);
    conn.commit();
  };
  co_await run.db->run(std::move(job));
}

asio::awaitable<void> store_session_id(Run& run) {
  auto job = [chat_id = run.chat_id, session_id = run.session_id](database::Connection& conn) {
    store::set_session_id(conn, chat_id, session_id);
    conn.commit();
  };
  co_await run.db->run(std::move(job));
}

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

// --- how a run ends ---

// Whether a frame is a run's last frame that leaves no answer behind.
bool ends_without_answer(std::string_view frame) {
  const std::string_view event = frame_event(frame);
  return event == "stopped" || event == "error" || event == "auth_error";
}

// Stores how the run's question ended (question_outcomes), from its held last frame. A failure
// here (the chat deleted meanwhile, a locked file) costs only the record, never the frame.
asio::awaitable<void> record_outcome(Run& run) {
  if (!run.held_frame || run.question_id == 0) co_return;
  const std::string_view frame = *run.held_frame;
  const std::string event(frame_event(frame));
  std::optional<std::string> code, message;
  try {
    // As deep as the service's own error context may be.
    boost::system::error_code ec;
    json::value payload = drovale::json::parse(frame_data(frame), ec);
    if (const auto* o = payload.if_object()) {
      if (const auto* c = o->if_contains("code"); c && c->is_string()) code = std::string(c->get_string());
      if (const auto* r = o->if_contains("reason"); r && r->is_string()) code = std::string(r->get_string());
      if (const auto* m = o->if_contains("message"); m && m->is_string()) message = std::string(m->get_string());
    }
    auto job = [id = run.question_id, event, code, message](database::Connection& conn) {
      store::record_outcome(conn, id, event, code, message);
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

// The frame of a failed request to the service, with its log line.
void emit_request_failure(Run& run, std::string_view which, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DrovaleAuthError& e) {
    log().warning("Drovale auth error (%s): reason=%s", which, e.reason);
    run.emit(sse("auth_error", json::object{{"reason", e.reason}, {"message", e.message}}));
  } catch (const DrovaleServerError& e) {
    log().warning("Drovale server error (%s): code=%s", which, e.code);
    run.emit(sse("error", error_detail(e.code, e.message, e.context)));
  } catch (...) {
    log().error("Drovale transport error (%s): %s", which, failure_description(failure));
    run.emit(sse("error", transport_error_payload(failure, run.source->address())));
  }
}

// The stop check: true, with the `stopped` frame, when a stop was asked.
bool stop_requested(Run& run) {
  if (!should_stop(run.chat_id)) return false;
  run.emit(sse("stopped", json::object()));
  return true;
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

// The final answer: stored, its sources fingerprinted, the chat touched, then `done`.
asio::awaitable<void> finish_with_answer(Run& run, FinalAnswer done) {
  store::NewMessage row{.role = "assistant",
                        .content = column_text(done.answer),
                        .sources = jw::dumps(done.sources, jw::Mode::ensure_ascii),
                        .confidence = column_text(done.confidence),
                        .confidence_reasoning = column_text(done.confidence_reasoning)};
  if (!done.forced.empty()) row.forced_done = done.forced;
  row.engine = run.source->engine_label();
  const std::int64_t message_id = co_await store_message(run, std::move(row));
  co_await record_fingerprints(run, message_id, done.sources);
  co_await touch_chat(run);
  run.emit(done_frame(std::move(done)));
}

// The error frame of a refusal, with its log line.
void finish_with_refusal(Run& run, const Refusal& refusal) {
  switch (refusal.kind) {
    case Refusal::Kind::not_understood:
      log().error("Drovale protocol error: %s", refusal.reply_text);
      break;
    case Refusal::Kind::no_tool_calls:
      log().warning("Drovale server returned no tool_calls for session=%s", run.session_id);
      break;
    case Refusal::Kind::service_error:
      break;
  }
  run.emit(sse("error", refusal.error));
}

// --- tool calls ---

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
asio::awaitable<std::string> run_tool_call(Run& run, const ToolCall& call) {
  json::object prepared;
  try {
    prepared = prepare_args(call.name, call.arguments, run.project_path);
  } catch (const PrepareArgsError& e) {
    co_return "Error: " + e.kind;
  }
  const auto started = std::chrono::steady_clock::now();
  auto job = [name = call.name, prepared = std::move(prepared), project = run.project_path, limits = run.tool_limits]() {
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
    result = "Error executing " + call.name + ": " + kind;
    log().error("Tool error: tool=%s err_type=%s", call.name, kind);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log().info("Tool: tool=%s elapsed=%.3fs", call.name, elapsed);
  co_return result;
}

// The step's calls in order, each read as its turn comes and counted as a step; the results
// for the service, or nothing when a stop ended the run. The stop is checked before each call
// and once more before the results would go out, so a stop asked during a call starts nothing
// further.
asio::awaitable<std::optional<json::array>> run_calls(Run& run, const json::array& calls) {
  json::array results;
  for (const json::value& raw : calls) {
    if (stop_requested(run)) co_return std::nullopt;
    const ToolCall call = read_tool_call(raw);
    run.step_counter += 1;
    set_step_count(run.chat_id, run.step_counter);
    std::string result = co_await run_tool_call(run, call);
    results.push_back(json::object{{"tool_call_id", call.id}, {"name", call.name}, {"content", std::move(result)}});
  }
  co_await touch_chat(run);
  if (stop_requested(run)) co_return std::nullopt;
  co_return results;
}

// --- the service ---

// The reply of one exchange (`which` names it in the log), or nothing when the exchange failed
// (its frame emitted).
asio::awaitable<std::optional<json::value>> exchange(Run& run, std::string_view which,
                                                     asio::awaitable<json::value> request) {
  std::exception_ptr failure;
  try {
    json::value reply = co_await std::move(request);
    co_return reply;
  } catch (...) {
    failure = std::current_exception();
  }
  emit_request_failure(run, which, failure);
  co_return std::nullopt;
}

// --- the cycle ---

// The normal mode up to its terminal frame: the question stored and sent, then one turn per
// reply (stop check, the reply matched, its calls run, their results sent) until a reply or a
// stop ends it. Failures outside the exchange's own (a reply of the wrong shape, the database)
// leave by exception.
asio::awaitable<void> drive(Run& run) {
  run.db.emplace(co_await database::open_db());
  co_await set_synchronous(*run.db, false);
  store::NewMessage question_row{.role = "user", .content = run.question};
  run.question_id = co_await store_message(run, std::move(question_row));
  co_await touch_chat(run);
  run.step_counter = 0;

  log().info("Drovale session start: chat_id=%s project=%s server=%s", run.chat_id, run.project_name,
             run.source->address());
  std::optional<json::value> reply =
      co_await exchange(run, "new session", run.source->first_reply(run.question, run.project_name));
  if (!reply) co_return;
  run.session_id = read_session_id(*reply);
  log().info("Drovale session_id=%s", run.session_id.empty() ? std::string("?") : first_chars(run.session_id, 8));
  if (!run.session_id.empty()) co_await store_session_id(run);

  for (;;) {
    if (stop_requested(run)) co_return;  // asked while the service worked on the reply
    Reply read = read_reply(*reply);
    if (auto* answer = std::get_if<FinalAnswer>(&read)) {
      co_await finish_with_answer(run, std::move(*answer));
      co_return;
    }
    if (const auto* refusal = std::get_if<Refusal>(&read)) {
      finish_with_refusal(run, *refusal);
      co_return;
    }
    const ToolCalls& step = std::get<ToolCalls>(read);
    std::optional<std::string> interim;
    if (!step.content.empty()) {
      run.emit(sse("assistant_step", json::object{{"content", step.content}}));
      interim = step.content;
    }
    store::NewMessage interim_row{.role = "assistant", .content = interim};
    co_await store_message(run, std::move(interim_row));
    std::optional<json::array> results = co_await run_calls(run, step.calls);
    if (!results) co_return;
    reply = co_await exchange(run, "continuation", run.source->next_reply(run.session_id, std::move(*results)));
    if (!reply) co_return;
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
  if (run.source) run.source->close();
  run.db.reset();  // rolls back nothing (every write is committed) and closes on its lane
}

// run_drovale_loop, with the history of a run begun by begin_run (null for a run without one).
asio::awaitable<void> run_loop(std::int64_t chat_id, std::string question, std::string project_path,
                               std::string project_name, json::object settings, FrameSink emit,
                               std::shared_ptr<RunHistory> history) {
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
    run.source = make_reply_source(settings, chat_id);
    run.project_path = canonical_project_path(project_path);
    run.tool_limits = std::make_shared<const tools::ToolLimits>(tools::ToolLimits::from_config());
  } catch (...) {
    // Ends at once, without a frame; the marks go all the same.
    end_run(chat_id, history);
    co_return;
  }
  enter_run(chat_id);

  if (run.question.starts_with(FAULT_PREFIX)) {
    try {
      run.db.emplace(co_await database::open_db());
      co_await run_simulated_fault(*run.db, run.chat_id, run.question, run.emit, run.question_id);
    } catch (...) {
      // A database failure here ends the run without a terminal frame.
    }
    close_run(run);
    co_await release_held_frame(run, sink);
    end_run(chat_id, history);
    co_return;
  }

  std::exception_ptr failure;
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
  end_run(chat_id, history);
}

}  // namespace

asio::awaitable<void> run_drovale_loop(std::int64_t chat_id, std::string question, std::string project_path,
                                       std::string project_name, json::object settings, FrameSink emit) {
  co_await run_loop(chat_id, std::move(question), std::move(project_path), std::move(project_name),
                    std::move(settings), std::move(emit), nullptr);
}

void start_loop_task(std::int64_t chat_id, std::string question, std::string project_path, std::string project_name,
                     json::object settings) {
  Registration registration = begin_run(chat_id);
  asio::co_spawn(runtime::loop(),
                 run_loop(chat_id, std::move(question), std::move(project_path), std::move(project_name),
                          std::move(settings), std::move(registration.record), std::move(registration.history)),
                 asio::detached);
}

}  // namespace drovale::ai
