/*
 * Plays out a run without the service: the question is stored, a code and optional members are
 * parsed from the text after the prefix, and after a pause one frame is emitted. The code picks
 * the frame: `auth_error`, `done` with a stored answer, or `error` for the rest. Statements go
 * through db.run and are awaited, so each row is committed before the frame that follows it.
 * Failures of the database leave as exceptions, before a frame is sent.
 */
#include "backend/modules/ai/fault_mode.hpp"

#include "backend/modules/ai/frames.hpp"
#include "backend/modules/ai/reply.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/settings/values.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"
#include "backend/text/space.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace drovale::ai {

namespace {

constexpr auto kSimulatedPause = std::chrono::milliseconds(200);
constexpr std::int64_t kSimulatedMaxSteps = 75;
constexpr std::string_view kSimulatedAnswer =
    "Симулированный ответ: модель «завершила» расследование по лимиту шагов.\n\n"
    "В реальном сценарии здесь будет частичный ответ модели.";
constexpr std::string_view kSimulatedReasoning = "Simulated for UI preview";

using settings::is_empty_value;

// "CODE" or "CODE:{json}" after the prefix: the code upper-cased (DROVALE_PROTOCOL_ERROR when
// empty) and the members, {} when the text after the colon is not a JSON object.
std::pair<std::string, json::object> parse_fault(std::string_view rest) {
  // Without a colon the whole rest is the code. Only the first colon splits, so those inside the
  // JSON stay with it: `auth_error:{"reason":"expired"}` gives AUTH_ERROR and one member.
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
  // Stripping comes before the empty test, so a code of blanks also gets the default.
  code = std::string(text::strip(code));
  // The unsigned char parameter matters: std::toupper is undefined for negative values, which the
  // bytes of non-ASCII text can be where char is signed.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (code.empty()) code = "DROVALE_PROTOCOL_ERROR";
  return {std::move(code), std::move(extras)};
}

}  // namespace

// `db`, `emit` and `question_id` are references held across suspensions, so the caller must keep
// them alive until the coroutine has finished.
asio::awaitable<void> run_simulated_fault(database::Db& db, std::int64_t chat_id, std::string question,
                                          const FrameSink& emit, std::int64_t& question_id) {
  // Captures a copy of the question, because the text is needed again for parsing after this has
  // been moved into db.run. The message is committed before touch_chat, so a failure there does
  // not take the stored question back.
  auto store_question = [chat_id, question](database::Connection& conn) {
    const std::int64_t id = chats::store::insert_message(conn, chat_id, {.role = "user", .content = question});
    conn.commit();
    chats::store::touch_chat(conn, chat_id);
    conn.commit();
    return id;
  };
  // Written through the reference before the pause, so the caller has the id even when a later
  // step throws.
  question_id = co_await db.run(std::move(store_question));

  // The caller must have checked the prefix: it is skipped by length here, and a shorter question
  // would make substr throw std::out_of_range.
  auto [code, extras] = parse_fault(std::string_view(question).substr(FAULT_PREFIX.size()));

  asio::steady_timer pause(co_await asio::this_coro::executor, kSimulatedPause);
  // Waiting on a timer suspends only this coroutine; a blocking sleep would hold up the thread for
  // the 200 ms.
  co_await pause.async_wait(asio::use_awaitable);

  if (code == "AUTH_ERROR") {
    emit(sse("auth_error", json::object{{"reason", member_text(extras, "reason", "invalid_signature")},
                                         {"message", member_text(extras, "message", "Simulated authentication failure")}}));
  } else if (code == "MODEL_STEPS_EXCEEDED") {
    // The answer is stored before `done` is emitted, so a reader that loads the chat on that frame
    // finds the row, and a failed insert sends no `done`.
    auto store_answer = [chat_id](database::Connection& conn) {
      chats::store::insert_message(conn, chat_id,
                                   {.role = "assistant", .content = std::string(kSimulatedAnswer), .sources = "[]",
                                    .confidence = "medium", .confidence_reasoning = std::string(kSimulatedReasoning),
                                    .forced_done = "max_steps"});
      conn.commit();
      chats::store::touch_chat(conn, chat_id);
      conn.commit();
    };
    co_await db.run(std::move(store_answer));
    // A given value goes into the frame as it is, whatever its type; a missing or null one becomes
    // 75.
    const json::value* max_steps = extras.if_contains("max_steps");
    emit(done_frame({.answer = json::value(kSimulatedAnswer),
                     .sources = json::array(),
                     .confidence = json::value("medium"),
                     .confidence_reasoning = json::value(kSimulatedReasoning),
                     .forced = "max_steps",
                     .max_steps = is_empty_value(max_steps) ? json::value(kSimulatedMaxSteps) : *max_steps}));
  } else {
    // Codes without a case of their own land here: FOO without members gives the message
    // "Simulated FOO" and the context {}.
    const json::value* context = extras.if_contains("context");
    emit(sse("error", error_detail(code, member_text(extras, "message", "Simulated " + code),
                                   is_empty_value(context) ? json::value(json::object()) : *context)));
  }
}

}  // namespace drovale::ai
