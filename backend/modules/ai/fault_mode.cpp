/*
 * Plays out one scripted run for a question that starts with the fault prefix, without calling the
 * service. The question is stored first, then the text after the prefix is split into a code and
 * optional JSON members, and after a short pause the code picks one of three endings. Each ending
 * emits one frame, with the members filling in or replacing its default texts. The step-limit
 * ending also writes an assistant row, and does so before its frame goes out.
 */
#include "backend/modules/ai/fault_mode.hpp"

#include "backend/database.hpp"
#include "backend/modules/ai/drovale_loop.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/chats/store.hpp"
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

// The text of a member, `fallback` when missing, null or empty.
std::string member_text(const json::object& o, std::string_view key, std::string_view fallback) {
  const json::value* v = o.if_contains(key);
  return is_empty_value(v) ? std::string(fallback) : text_form(*v);
}

double unix_time_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "CODE" or "CODE:{json}" after the prefix: the code upper-cased (DROVALE_PROTOCOL_ERROR when
// empty) and the members, {} when the text after the colon is not a JSON object.
std::pair<std::string, json::object> parse_fault(std::string_view rest) {
  std::string code(rest);
  json::object extras;
  // The first colon is the split point, so the colons inside the JSON stay with it:
  // "AUTH_ERROR:{"reason":"x"}" gives the code "AUTH_ERROR" and one member.
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    code = std::string(rest.substr(0, colon));
    try {
      json::value parsed = decode_json_body(rest.substr(colon + 1));  // as deep as a reply may nest
      // Valid JSON of another kind, such as a list, leaves the members empty just as broken JSON
      // does.
      if (parsed.is_object()) extras = std::move(parsed.get_object());
    } catch (const ReplyNotJson&) {
      // Not JSON: no extras.
    }
  }
  code = std::string(text::strip(code));
  // The unsigned char parameter matters: std::toupper is undefined for a negative char, which a
  // UTF-8 byte in the question can be.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (code.empty()) code = "DROVALE_PROTOCOL_ERROR";
  return {std::move(code), std::move(extras)};
}

}  // namespace

asio::awaitable<void> run_simulated_fault(database::Db& db, std::int64_t chat_id, std::string question,
                                          const FrameSink& emit, std::int64_t& question_id) {
  // The lambda takes its own copy of the question, because it is moved into the database call
  // while the text is parsed again below.
  auto store_question = [chat_id, question](database::Connection& conn) {
    const std::int64_t id = chats::store::insert_message(conn, chat_id, {.role = "user", .content = question});
    // The row is committed by itself, so a failure while touching the chat does not undo it.
    conn.commit();
    chats::store::touch_chat(conn, chat_id);
    conn.commit();
    return id;
  };
  // Assigned through the caller's reference before the parsing and the pause, so the caller has
  // the id even if a later step throws.
  question_id = co_await db.run(std::move(store_question));

  // The question must start with the prefix: nothing checks it here, and substr throws
  // std::out_of_range on a shorter text.
  auto [code, extras] = parse_fault(std::string_view(question).substr(FAULT_PREFIX.size()));

  // A timer on the coroutine's own executor suspends this run and leaves the thread free for other
  // work.
  asio::steady_timer pause(co_await asio::this_coro::executor, kSimulatedPause);
  co_await pause.async_wait(asio::use_awaitable);

  if (code == "AUTH_ERROR") {
    emit(sse("auth_error", json::object{{"reason", member_text(extras, "reason", "invalid_signature")},
                                         {"message", member_text(extras, "message", "Simulated authentication failure")}}));
  } else if (code == "MODEL_STEPS_EXCEEDED") {
    auto store_answer = [chat_id](database::Connection& conn) {
      chats::store::insert_message(conn, chat_id,
                                   {.role = "assistant", .content = std::string(kSimulatedAnswer), .sources = "[]",
                                    .confidence = "medium", .confidence_reasoning = std::string(kSimulatedReasoning),
                                    .forced_done = "max_steps"});
      conn.commit();
      chats::store::touch_chat(conn, chat_id);
      conn.commit();
    };
    // Waiting for the write before emitting means that a reader acting on the `done` frame finds
    // the answer stored, and that a failed write sends no `done` frame.
    co_await db.run(std::move(store_answer));
    // A non-empty value goes into the frame unconverted: {"max_steps":5} gives 5, and without the
    // member the frame says 75.
    const json::value* max_steps = extras.if_contains("max_steps");
    emit(sse("done", json::object{{"answer", kSimulatedAnswer},
                                   {"sources", json::array()},
                                   {"confidence", "medium"},
                                   {"confidence_reasoning", kSimulatedReasoning},
                                   {"forced", "max_steps"},
                                   {"max_steps", is_empty_value(max_steps) ? json::value(kSimulatedMaxSteps) : *max_steps},
                                   {"ts", unix_time_now()}}));
  } else {
    // Any other code ends here and is passed on as given: "foo" becomes code "FOO" with the
    // message "Simulated FOO".
    const json::value* context = extras.if_contains("context");
    emit(sse("error", json::object{{"code", code},
                                    {"message", member_text(extras, "message", "Simulated " + code)},
                                    {"context", is_empty_value(context) ? json::value(json::object()) : *context}}));
  }
}

}  // namespace drovale::ai
