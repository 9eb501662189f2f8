#pragma once
// Where an investigation's replies come from: the seam between the loop and whoever plays the
// service's side of the exchange. The loop asks for the reply to the question and then for the
// reply to each step's results; it reads every reply with read_reply (protocol.hpp), so every
// source answers in the service's own shape (tool calls, step text, or `done`).
//
// Sources:
// - the remote service (ServiceReplies): today's exchange, signed, over one HTTP client;
// - a local model on an OpenAI-compatible endpoint (modules/local/model_engine.hpp);
// - the model-free local search (modules/local/search_replies.hpp).
// make_reply_source picks one from the settings of the run (`investigation_engine`,
// `local_model_url`).
//
// Failures: a source throws what the service's exchange throws (DrovaleAuthError,
// DrovaleServerError, or any other failure, which the loop reports with
// transport_error_payload(failure, address())). A local source reports its own failures as
// DrovaleServerError with codes of its own, so the loop needs no case for it.
//
// Stop: a source may end a waiting request when the chat's stop flag is set; it then answers
// any value, and the loop's stop check before the reply is looked at ends the run.
//
// Threading: used from the run's coroutine on the event-loop thread only.
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace drovale::ai {

namespace asio = boost::asio;
namespace json = boost::json;

class ReplySource {
 public:
  virtual ~ReplySource() = default;
  // Where the replies come from, as the log line and failure payloads name it (the service's base
  // URL, the model's address). Never holds a secret.
  virtual std::string address() const = 0;
  // Which engine gives the answers, stored with each: "service", "local_search" or
  // "local_model:" followed by the model's name.
  virtual std::string engine_label() const = 0;
  // The reply to the question (the first step).
  virtual asio::awaitable<json::value> first_reply(std::string question, std::string project_name) = 0;
  // The reply to one step's results, [{tool_call_id, name, content}] in the order of the calls.
  virtual asio::awaitable<json::value> next_reply(std::string session_id, json::array tool_results) = 0;
  // Releases the source's connections; called once as the run ends.
  virtual void close() {}
};

// The source of a run from its settings map (`investigation_engine` "local" with or without
// `local_model_url`; anything else is the service). `chat_id` lets a source watch the chat's stop
// flag while it waits.
std::unique_ptr<ReplySource> make_reply_source(const json::object& settings, std::int64_t chat_id);

// The remote investigation service.
std::unique_ptr<ReplySource> service_replies(const json::object& settings);

}  // namespace drovale::ai
