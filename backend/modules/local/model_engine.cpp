/*
 * Plays an investigation against a chat-completions endpoint, one HTTP request per step.
 * ModelReplies does the I/O and ModelConversation keeps the message list: first_reply creates the
 * conversation, ask sends all of it and races the request against Stop, and read_completion turns
 * the body into tool calls or a final answer. When there are calls, their assistant message is
 * appended, and add_results must add the results before the next request. Transport, status and
 * format failures are all turned into DrovaleServerError. list_models serves as a separate probe
 * and supplies a model name when none is set.
 */
#include "backend/modules/local/model_engine.hpp"

#include "backend/http/client/client.hpp"
#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/ai/run_registry.hpp"
#include "backend/modules/settings/values.hpp"
#include "backend/text/ascii.hpp"
#include "backend/tools/registry.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <utility>
#include <variant>

namespace drovale::local {

namespace client = ::drovale::http::client;
namespace jw = ::drovale::json;
using ai::DrovaleServerError;

namespace {

// Gives null both when `v` is not an object and when the key is missing, so lookups can be chained
// over replies of unknown shape. The pointer refers into `v` and is valid only as long as `v` is
// unchanged.
const json::value* member(const json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// A missing member, one of another type and an empty string all come back as "", so callers test
// only for emptiness.
std::string text_member(const json::value& v, std::string_view key) {
  const json::value* m = member(v, key);
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

// Being noreturn, it lets callers use a pointer straight after the check that calls this on null.
[[noreturn]] void bad_reply(std::string_view address, std::string_view why) {
  throw DrovaleServerError("LOCAL_MODEL_BAD_REPLY", "The model's reply is not a chat completion: " + std::string(why),
                           json::object{{"model_url", address}});
}

// A confidence as the answer may store it: one of the three, else "low" (a model's free word
// must not fail the answer's store).
json::value confidence_of(const json::value* v) {
  if (v && v->is_string()) {
    const std::string word = text::ascii_lower(v->get_string());
    if (word == "high" || word == "medium" || word == "low") return json::value(word);
  }
  return json::value("low");
}

// The confidence a plain-text answer states ("Confidence: high", "Уверенность: высокая"), "low"
// when it states none.
std::string stated_confidence(std::string_view text) {
  // Lowercasing covers ASCII letters only, which is why the Russian heading is listed below in
  // both its small and its capitalised form.
  const std::string lower = text::ascii_lower(text);
  // The Russian entries are stems without endings, so that any gender or case of the adjective
  // matches.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords = {{
      {"high", "high"}, {"medium", "medium"}, {"low", "low"},
      {"\xd0\xb2\xd1\x8b\xd1\x81\xd0\xbe\xd0\xba", "high"},    // высок
      {"\xd1\x81\xd1\x80\xd0\xb5\xd0\xb4\xd0\xbd", "medium"},  // средн
      {"\xd0\xbd\xd0\xb8\xd0\xb7\xd0\xba", "low"},             // низк
  }};
  for (std::string_view head : {std::string_view("confidence"),
                                std::string_view("\xd1\x83\xd0\xb2\xd0\xb5\xd1\x80\xd0\xb5\xd0\xbd\xd0\xbd\xd0\xbe\xd1"
                                                 "\x81\xd1\x82\xd1\x8c"),  // уверенность
                                std::string_view("\xd0\xa3\xd0\xb2\xd0\xb5\xd1\x80\xd0\xb5\xd0\xbd\xd0\xbd\xd0\xbe\xd1"
                                                 "\x81\xd1\x82\xd1\x8c")}) {  // Уверенность
    const std::size_t at = lower.find(head);
    if (at == std::string::npos) continue;
    // Only the 24 bytes after the heading count, so a "high" or "low" further on in the text is
    // not taken for the confidence. A Cyrillic letter takes two bytes in UTF-8, so that is about
    // 12 letters.
    const std::string_view rest = std::string_view(lower).substr(at + head.size(), 24);
    std::size_t best = std::string::npos;
    std::string_view found;
    for (const auto& [word, level] : kWords) {
      const std::size_t p = rest.find(word);
      // The earliest word wins: in "confidence: high, not low" the rest has "high" at 2 and "low"
      // at 12, so the result is high. A word that is not found gives npos, which is never less
      // than `best`.
      if (p < best) best = p, found = level;
    }
    if (!found.empty()) return std::string(found);
  }
  return "low";
}

// The one place that builds a `done` reply, so every way of finishing has the same members. An
// empty `forced` and a null `max_steps` mark an answer the model ended by itself.
json::object final_reply(json::value answer, json::value sources, json::value confidence, json::value reasoning,
                         std::string_view forced = "", json::value max_steps = nullptr) {
  return json::object{{"done", json::object{{"answer", std::move(answer)},
                                            {"sources", std::move(sources)},
                                            {"confidence", std::move(confidence)},
                                            {"confidence_reasoning", std::move(reasoning)},
                                            {"forced", forced},
                                            {"max_steps", std::move(max_steps)}}}};
}

// The Done call's arguments as the final answer; what a model leaves out or gets wrong takes the
// Done tool's defaults.
json::object done_from_arguments(const json::value& raw) {
  // Arguments may come as JSON text or as a ready object. Text that does not parse becomes an
  // empty object, so a broken Done call still ends the run, with an empty answer, no sources and
  // low confidence.
  json::value args = raw;
  if (raw.is_string()) {
    boost::system::error_code ec;
    args = jw::parse(raw.get_string(), ec);
    if (ec) args = json::object();
  }
  const json::value* answer = member(args, "answer");
  const json::value* sources = member(args, "sources");
  const json::value* reasoning = member(args, "confidence_reasoning");
  return final_reply(answer && answer->is_string() ? *answer : json::value(""),
                     sources && sources->is_array() ? *sources : json::value(json::array()),
                     confidence_of(member(args, "confidence")),
                     reasoning && reasoning->is_string() ? *reasoning : json::value(""));
}

// A failure of the exchange in this engine's words.
[[noreturn]] void throw_exchange_failure(const client::TransportError& e, std::string_view address,
                                        std::int64_t timeout_sec) {
  const std::string kind(client::kind_name(e.kind()));
  // Timeouts are sorted out first, then the kinds reported as a bad reply with the client's own
  // text. Whatever kind is left falls through to LOCAL_MODEL_UNREACHABLE.
  if (client::is_timeout(e.kind())) {
    throw DrovaleServerError(
        "LOCAL_MODEL_TIMEOUT", "The model did not answer within " + std::to_string(timeout_sec) + "s",
        json::object{{"model_url", address}, {"exc_type", kind}, {"timeout_sec", timeout_sec}});
  }
  if (e.kind() == client::ErrorKind::connection_broken || e.kind() == client::ErrorKind::reply_too_large ||
      e.kind() == client::ErrorKind::bad_reply) {
    bad_reply(address, e.what());
  }
  throw DrovaleServerError("LOCAL_MODEL_UNREACHABLE", "Cannot reach the model at " + std::string(address),
                           json::object{{"model_url", address}, {"exc_type", kind}});
}

void check_status(const client::Reply& reply, std::string_view address) {
  // Only 2xx passes; a 3xx status that arrives here is reported as an error like 4xx and 5xx.
  if (reply.status >= 200 && reply.status <= 299) return;
  throw DrovaleServerError("LOCAL_MODEL_HTTP_ERROR",
                           "The model endpoint answered HTTP " + std::to_string(reply.status) + ": " +
                               endpoint_message(reply.body),
                           json::object{{"model_url", address}, {"http_status", reply.status}});
}

client::Headers auth_headers(const ModelSettings& s) {
  // Without a key no Authorization header is sent at all, rather than an empty Bearer one.
  if (s.api_key.empty()) return {};
  return {{"Authorization", "Bearer " + s.api_key}};
}

// The request's outcome without throwing, so that a failure ends the race as a success would.
struct Outcome {
  // After attempt() exactly one of the two is set, so a caller that finds no failure may read the
  // reply.
  std::optional<client::Reply> reply;
  std::exception_ptr failure;
};
// The || operator on awaitables waits for the first one to succeed, so an exception let out of
// here would leave the race waiting for Stop. Strings and headers are taken by value to live in
// the coroutine's frame; the client is a reference and must outlive the request.
asio::awaitable<Outcome> attempt(client::Client& c, std::string url, std::string body, client::Headers headers) {
  Outcome out;
  try {
    out.reply = co_await c.post_json(std::move(url), std::move(body), std::move(headers));
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Holds the state of one run. first_reply must come before next_reply, since only it creates the
// conversation that next_reply uses.
class ModelReplies : public ai::ReplySource {
 public:
  // client_ takes its timeout from settings_, not from the parameter, which has been moved from by
  // then. This relies on settings_ being declared before client_.
  ModelReplies(ModelSettings settings, std::int64_t chat_id)
      : settings_(std::move(settings)), chat_id_(chat_id), client_(settings_.timeout) {}

  std::string address() const override { return settings_.url; }
  // The label follows settings_.name, so with no configured name it ends in the colon until
  // choose_model has picked one.
  std::string engine_label() const override { return "local_model:" + settings_.name; }

  asio::awaitable<json::value> first_reply(std::string question, std::string project_name) override {
    // A further call would replace the conversation and start again from the question, with the
    // step count at zero.
    conversation_.emplace(question, project_name, settings_.max_steps);
    if (settings_.name.empty()) co_await choose_model();
    co_return co_await ask();
  }
  asio::awaitable<json::value> next_reply(std::string, json::array tool_results) override {
    // The results must be in the message list before ask() writes the request, or the model would
    // see its calls unanswered.
    conversation_->add_results(tool_results);
    co_return co_await ask();
  }
  void close() override { client_.close(); }

 private:
  // One step: the request raced against Stop, which cancels it at once; the loop's stop check
  // then ends the run, so the placeholder answered on a stop is never read.
  asio::awaitable<json::value> ask() {
    using namespace asio::experimental::awaitable_operators;
    // Named first: the project's compiler mishandles some temporaries inside a co_await.
    std::string url = settings_.url + "/chat/completions";
    std::string body = conversation_->request_body(settings_.name);
    client::Headers headers = auth_headers(settings_);
    asio::awaitable<Outcome> request = attempt(client_, std::move(url), std::move(body), std::move(headers));
    asio::awaitable<void> stop = ai::stop_asked(chat_id_);
    // The result is a variant in the order of the operands: index 0 is the request's Outcome,
    // index 1 means Stop came first.
    auto raced = co_await (std::move(request) || std::move(stop));
    if (raced.index() == 1) co_return json::object();
    Outcome outcome = std::get<0>(std::move(raced));
    if (outcome.failure) {
      try {
        // Only transport errors are translated; any other exception leaves with its own type.
        // Either way the lines below run only when a reply is there.
        std::rethrow_exception(outcome.failure);
      } catch (const client::TransportError& e) {
        // The cast drops fractions of a second: 600000 ms is reported as 600, and 1500 ms as 1.
        throw_exchange_failure(e, settings_.url,
                               std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout).count());
      }
    }
    check_status(*outcome.reply, settings_.url);
    co_return conversation_->read_completion(outcome.reply->body, settings_.url);
  }

  // No model named (an address given at the first start, say): the endpoint's first model, when
  // it lists any; otherwise the request goes without a name and the endpoint's answer says why.
  asio::awaitable<void> choose_model() {
    std::vector<std::string> models;
    try {
      // This probe uses its own client with PROBE_TIMEOUT, so an endpoint that does not answer
      // delays the first step by that limit and not by the much longer request timeout.
      models = co_await list_models(settings_);
    } catch (const DrovaleServerError&) {
      co_return;
    }
    // Stored in the settings, so later steps send the same name and the list is asked for only
    // once.
    if (!models.empty()) settings_.name = models.front();
  }

  ModelSettings settings_;
  std::int64_t chat_id_;
  client::Client client_;
  std::optional<ModelConversation> conversation_;
};

}  // namespace

ModelSettings ModelSettings::from(const json::object& s) {
  ModelSettings out;
  // The request paths are appended as "/chat/completions" and "/models", so a slash left at the
  // end would be doubled.
  out.url = settings::strip_trailing_slashes(settings::setting_text(s, "local_model_url"));
  out.name = settings::setting_text(s, "local_model_name");
  out.api_key = settings::setting_text(s, "local_model_api_key");
  // Only an integer of at least 1 is taken. A 0, a negative number, or a number stored as text or
  // as a fraction leaves the default in place.
  if (const json::value* v = s.if_contains("local_max_steps"); v && v->is_int64() && v->get_int64() >= 1) {
    out.max_steps = v->get_int64();
  }
  return out;
}

// The names in this text are a contract: the model is told to call "Done" with answer, sources,
// confidence and confidence_reasoning, which are the very names read_completion and
// done_from_arguments look up. Change them together.
std::string system_prompt(std::string_view project_name) {
  return "You investigate the source code of the project \"" + std::string(project_name) +
         "\" to answer the user's question. You see the code only through the tools: SearchFiles finds files by "
         "a glob pattern, SearchContent searches file contents with a regular expression, Read shows numbered "
         "lines of a file, Tree lists folders. Paths are relative to the project folder. Look at the code before "
         "you answer; do not guess. Answer in the language of the question, in Markdown. Cite every place that "
         "supports the answer as a source with file_path (relative), line_numbers (such as \"12-30\") and "
         "relevance (why it matters). State a confidence (high, medium or low) and why. End by calling Done with "
         "answer, sources, confidence and confidence_reasoning.";
}

// Wraps each registered tool in the "function" envelope of the chat-completions format. The list
// comes from the registry, so a tool declared there is offered without a change here.
json::array offered_tools() {
  json::array out;
  for (const tools::ToolDeclaration& tool : tools::tool_declarations()) {
    out.push_back(json::object{{"type", "function"},
                               {"function", json::object{{"name", tool.name},
                                                         {"description", tool.description},
                                                         {"parameters", tool.parameters}}}});
  }
  return out;
}

ModelConversation::ModelConversation(std::string_view question, std::string_view project_name,
                                     std::int64_t max_steps)
    : max_steps_(max_steps) {
  // The system message has to come first and the question second; everything later is appended
  // after them and nothing is removed.
  messages_.push_back(json::object{{"role", "system"}, {"content", system_prompt(project_name)}});
  messages_.push_back(json::object{{"role", "user"}, {"content", question}});
}

std::string ModelConversation::request_body(std::string_view model) const {
  // Built on the first call and then shared by all conversations, so the tool declarations are
  // read once per process.
  static const json::array tools = offered_tools();
  // The endpoint is given the full history each time, so the body grows with every step. Streaming
  // is off because read_completion parses the body as one JSON document.
  return jw::dumps(json::object{{"model", model},
                                {"messages", messages_},
                                {"tools", tools},
                                {"tool_choice", "auto"},
                                {"stream", false}});
}

// Ends in one of three ways: an exception for a malformed reply, a `done` object, or the calls to
// run next. Only the last appends to messages_, so the history never holds an assistant message
// whose calls will not be answered.
json::value ModelConversation::read_completion(std::string_view body, std::string_view address) {
  boost::system::error_code ec;
  json::value reply = jw::parse(body, ec);
  if (ec) bad_reply(address, "the answer is not JSON");
  // A number too large for a double can turn into infinity, which JSON cannot express, so it is
  // refused before any part of the reply is passed on.
  if (ai::holds_non_finite(reply)) bad_reply(address, "a number beyond range");
  const json::value* choices = member(reply, "choices");
  if (!choices || !choices->is_array() || choices->get_array().empty()) bad_reply(address, "no choices");
  const json::value* message = member(choices->get_array().front(), "message");
  if (!message || !message->is_object()) bad_reply(address, "the first choice has no message");

  const std::string content = text_member(*message, "content");
  json::array calls;  // in the service's shape: {id, name, arguments}
  json::array echoed;  // as the model must see its own calls again: arguments as JSON text
  const json::value* tool_calls = member(*message, "tool_calls");
  // An explicit null counts the same as a missing list, so a text reply with "tool_calls": null is
  // accepted.
  if (tool_calls && !tool_calls->is_null()) {
    if (!tool_calls->is_array()) bad_reply(address, "tool_calls is not a list");
    for (const json::value& raw : tool_calls->get_array()) {
      const json::value* function = member(raw, "function");
      const std::string name = function ? text_member(*function, "name") : std::string();
      // A missing `function` also gives an empty name, so this check is what allows the pointer to
      // be dereferenced below.
      if (name.empty()) bad_reply(address, "a tool call without a function name");
      json::value arguments = member(*function, "arguments") ? *member(*function, "arguments") : json::value("{}");
      // Done ends the run wherever it stands in the list: calls collected before it are dropped,
      // and the step count and history stay as they were.
      if (name == "Done") return done_from_arguments(arguments);
      std::string id = text_member(raw, "id");
      // Some servers give no ids; the results must still name their calls.
      if (id.empty()) id = "call_" + std::to_string(steps_ + 1) + "_" + std::to_string(calls.size() + 1);
      // Text is passed on unchanged, even if it is not valid JSON; an object is written out as
      // text, so both lists hold a string.
      const std::string arguments_text = arguments.is_string() ? std::string(arguments.get_string()) : jw::dumps(arguments);
      calls.push_back(json::object{{"id", id}, {"name", name}, {"arguments", arguments_text}});
      echoed.push_back(json::object{{"id", id},
                                    {"type", "function"},
                                    {"function", json::object{{"name", name}, {"arguments", arguments_text}}}});
    }
  }
  // Counts replies that were read through to here; a Done call or a malformed call has already
  // left the function.
  steps_ += 1;
  if (!content.empty()) last_text_ = content;
  // Text without calls is taken as the final answer even if the model never called Done, with the
  // confidence searched for in the text itself.
  if (calls.empty()) {
    if (content.empty()) bad_reply(address, "neither text nor tool calls");
    return final_reply(json::value(content), json::array(), json::value(stated_confidence(content)), "");
  }
  // With a limit of 3, a third reply that still asks for tools is turned into a forced answer and
  // its calls are not returned. The answer is the latest text from any step, or empty if the model
  // wrote none.
  if (steps_ >= max_steps_) {
    return final_reply(json::value(last_text_), json::array(), "low",
                       json::value("The model did not call Done within " + std::to_string(max_steps_) + " steps."),
                       "max_steps",
                       max_steps_);
  }
  // Empty text is sent back as null, the form the chat-completions format uses for an assistant
  // message that holds only tool calls.
  json::object assistant{{"role", "assistant"}, {"content", content.empty() ? json::value(nullptr) : json::value(content)}};
  assistant["tool_calls"] = std::move(echoed);
  // The tool messages from add_results must come directly after this one, as the format ties each
  // result to the assistant message before it.
  messages_.push_back(std::move(assistant));
  return json::object{{"content", content}, {"tool_calls", std::move(calls)}};
}

void ModelConversation::add_results(const json::array& tool_results) {
  for (const json::value& r : tool_results) {
    // The id must be the one read_completion handed out, since the endpoint pairs a result with
    // its call by that id alone.
    messages_.push_back(json::object{{"role", "tool"},
                                     {"tool_call_id", text_member(r, "tool_call_id")},
                                     {"content", text_member(r, "content")}});
  }
}

std::string endpoint_message(std::string_view body) {
  boost::system::error_code ec;
  const json::value v = jw::parse(body, ec);
  if (!ec) {
    // The first usable member in this order wins. For {"error": {"message": "no such model"}}
    // `error` is not a string, so its inner message is taken; a `detail` that is a list has
    // neither form, and the search moves on to `message`.
    for (const json::value* m : {member(v, "error"), member(v, "detail"), member(v, "message")}) {
      if (!m) continue;
      if (m->is_string() && !m->get_string().empty()) return ai::first_chars(m->get_string(), 300);
      if (const json::value* inner = member(*m, "message"); inner && inner->is_string()) {
        return ai::first_chars(inner->get_string(), 300);
      }
    }
  }
  std::string start = ai::first_chars(body, 200);
  // A body that is not JSON, such as an HTML error page, is flattened to one line so that it fits
  // into the error message.
  for (char& c : start)
    if (c == '\n' || c == '\r') c = ' ';
  return start.empty() ? "no message" : start;
}

std::unique_ptr<ai::ReplySource> model_replies(ModelSettings settings, std::int64_t chat_id) {
  return std::make_unique<ModelReplies>(std::move(settings), chat_id);
}

// The settings are taken by value because a coroutine may outlive the caller's argument; the copy
// lives in its frame.
asio::awaitable<std::vector<std::string>> list_models(ModelSettings settings) {
  client::Client c(PROBE_TIMEOUT);
  client::Reply reply;
  try {
    std::string url = settings.url + "/models";
    client::Headers headers = auth_headers(settings);
    reply = co_await c.get(std::move(url), std::move(headers));
  } catch (const client::TransportError& e) {
    // Does not return, so below this point `reply` holds a real answer.
    throw_exchange_failure(e, settings.url, PROBE_TIMEOUT.count());
  }
  check_status(reply, settings.url);
  boost::system::error_code ec;
  const json::value v = jw::parse(reply.body, ec);
  if (ec) bad_reply(settings.url, "the model list is not JSON");
  std::vector<std::string> out;
  // OpenAI's form {"data": [{"id"}]}; some servers answer {"models": [{"name"}]}.
  for (std::string_view list : {std::string_view("data"), std::string_view("models")}) {
    const json::value* entries = member(v, list);
    if (!entries || !entries->is_array()) continue;
    for (const json::value& e : entries->get_array()) {
      std::string id = text_member(e, "id");
      // An entry with neither an id nor a name, or one that is not an object, is skipped without
      // failing the list.
      if (id.empty()) id = text_member(e, "name");
      if (!id.empty()) out.push_back(std::move(id));
    }
    // The first member that is an array decides, even when empty: {"data": []} gives an empty list
    // and no error, and choose_model then leaves the name unset. Only a reply with neither array
    // reaches the failure below.
    co_return out;
  }
  bad_reply(settings.url, "no model list");
}

}  // namespace drovale::local
