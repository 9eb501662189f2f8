#pragma once
// The local engine on a model: the service's side of an investigation played by any
// OpenAI-compatible chat-completions endpoint (a model server on this machine or the person's
// own). Each step is one POST {local_model_url}/chat/completions with the whole conversation so
// far and the five tools; the model's tool calls become the step's calls, a call of Done (or a
// reply of text alone) the final answer. The model sees the code only through the tools'
// answers, which the loop has already stripped of the folder's location; the system message
// names the project, never its folder.
//
// Failures become DrovaleServerError with codes of this engine (the loop shows them as it shows
// the service's own errors):
//   LOCAL_MODEL_UNREACHABLE  the endpoint cannot be reached (the message names its address)
//   LOCAL_MODEL_TIMEOUT      no answer within MODEL_TIMEOUT seconds
//   LOCAL_MODEL_HTTP_ERROR   a status outside 200-299, with the endpoint's own message
//   LOCAL_MODEL_BAD_REPLY    an answer that is not a chat completion
// The API key goes only into the Authorization header: never into a message, a log line or a
// payload.
#include "backend/config.hpp"
#include "backend/modules/ai/reply_source.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::local {

namespace asio = boost::asio;
namespace json = boost::json;

// Seconds one model request may take: the service's time per step (a laptop's model may need
// minutes).
inline constexpr int MODEL_TIMEOUT = 600;
// Seconds the Settings' checks (model list, Test) wait for the endpoint.
inline constexpr std::chrono::seconds PROBE_TIMEOUT{10};

// The model settings of a run, read from the settings map.
struct ModelSettings {
  std::string url;  // local_model_url without trailing "/"; "" means no model
  std::string name;
  std::string api_key;
  std::int64_t max_steps = config::DEFAULT_LOCAL_MAX_STEPS;  // where local_max_steps is missing or unusable
  std::chrono::milliseconds timeout{std::chrono::seconds(MODEL_TIMEOUT)};  // per request (tests shorten it)

  static ModelSettings from(const json::object& settings);
};

// The job as the model is told it: the named project, the tools, how to cite and to finish.
std::string system_prompt(std::string_view project_name);
// The five tools as chat-completion functions, each with its declared parameters as schema.
json::array offered_tools();

// One investigation's conversation with the model, without any I/O: the messages so far, and
// each chat completion read into a reply of the service's shape.
class ModelConversation {
 public:
  ModelConversation(std::string_view question, std::string_view project_name, std::int64_t max_steps);

  const json::array& messages() const { return messages_; }
  // The body of the next request: model, messages, tools, tool_choice "auto", no streaming.
  std::string request_body(std::string_view model) const;
  // A 2xx answer's body read into a service-shaped reply (tool calls with step text, or `done`),
  // its assistant message kept for the next request. Throws DrovaleServerError
  // (LOCAL_MODEL_BAD_REPLY, naming `address`) when it is not a chat completion.
  json::value read_completion(std::string_view body, std::string_view address);
  // The step's results as tool messages after the assistant's message.
  void add_results(const json::array& tool_results);

 private:
  json::array messages_;
  std::int64_t max_steps_;
  std::int64_t steps_ = 0;
  std::string last_text_;  // the model's last non-empty text, for a forced answer
};

// The message of an endpoint's error answer: its own words where it gave them ({"error":
// {"message"}}, {"error": "..."}, {"detail"}, {"message"}), else the start of the body.
std::string endpoint_message(std::string_view body);

// The source of a run on a model; `chat_id` is watched so that Stop ends a waiting request. Without
// a model name it asks for the endpoint's first listed model.
std::unique_ptr<ai::ReplySource> model_replies(ModelSettings settings, std::int64_t chat_id);

// GET {url}/models: the ids the endpoint lists. Throws DrovaleServerError as above.
asio::awaitable<std::vector<std::string>> list_models(ModelSettings settings);

}  // namespace drovale::local
