// The local engine on a model: the request it sends, how it reads chat completions into the
// service's reply shape, the step limit, and its exchange with a scripted endpoint (key header,
// failures with the timeout, Stop cancelling a waiting request, the model list).
#include "backend/modules/local/model_engine.hpp"

#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/ai/run_registry.hpp"
#include "backend/tools/registry.hpp"
#include "tests/support/fake_model.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>

namespace ai = drovale::ai;
namespace local = drovale::local;
namespace json = boost::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::kCompletions;
using drovale::testing::kModels;
using drovale::testing::model_call;
using drovale::testing::model_list;
using drovale::testing::model_reply;
using drovale::testing::run_sync;

namespace {

// Goes only to read_completion as its second argument. The tests hand over the body themselves,
// and no expectation looks at this address.
const std::string kAddress = "http://127.0.0.1:1/v1";

std::string body_of(const FakeReply& r) { return r.body; }

// Feeds the scripted body straight to the conversation, leaving out the reply's HTTP status and
// headers. Reading changes `c`: the assistant message joins its messages and the step counts
// towards the limit, so the order of reads within a test matters.
json::value read(local::ModelConversation& c, const FakeReply& r) { return c.read_completion(body_of(r), kAddress); }

// The code and message of the DrovaleServerError that `f` throws.
template <class F>
std::pair<std::string, std::string> failure_of(F f) {
  // Only DrovaleServerError is turned into a pair. An exception of another type passes through and
  // fails the calling test by itself.
  try {
    f();
  } catch (const ai::DrovaleServerError& e) {
    return {e.code, e.message};
  }
  // Reached when `f` did not throw. The marker equals no expected code, so a missing failure shows
  // up as a mismatch instead of passing unnoticed.
  return {"<none>", ""};
}

// Parses the request text back into JSON, so the checks do not depend on member order or spacing.
TEST(ModelConversation, RequestCarriesTheJobTheQuestionAndEveryToolWithItsDeclaredParameters) {
  local::ModelConversation c("Where is the database opened?", "Drovale", 30);
  const json::object body = json::parse(c.request_body("qwen2.5-coder")).as_object();
  EXPECT_EQ(body.at("model"), "qwen2.5-coder");
  EXPECT_EQ(body.at("tool_choice"), "auto");
  EXPECT_EQ(body.at("stream"), false);

  const json::array& messages = body.at("messages").as_array();
  // Stops the test here if the count is wrong, because the lines below index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("role"), "system");
  const std::string system(messages[0].at("content").as_string());
  // Looks for fragments rather than the whole prompt, so its wording may change as long as these
  // stay: the project name in quotes, the tool that ends the run, the members of a source, the
  // confidence and the rule about the answer's language.
  for (const char* needed : {"\"Drovale\"", "Done", "file_path", "line_numbers", "relevance", "confidence",
                             "language of the question"}) {
    EXPECT_NE(system.find(needed), std::string::npos) << needed;
  }
  // Compares the whole object: the question must be passed on unaltered, and an extra member would
  // fail as well.
  EXPECT_EQ(messages[1], (json::object{{"role", "user"}, {"content", "Where is the database opened?"}}));

  const auto declared = drovale::tools::tool_declarations();
  const json::array& tools = body.at("tools").as_array();
  // Adding or removing a tool means changing this number. The loop pairs the entries by index, so
  // the request must also keep the order of tool_declarations().
  ASSERT_EQ(tools.size(), 5u);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].at("type"), "function");
    const json::object& f = tools[i].at("function").as_object();
    EXPECT_EQ(f.at("name").as_string(), declared[i].name);
    EXPECT_EQ(f.at("parameters"), declared[i].parameters);  // the tool's own schema, not a copy of it
    EXPECT_EQ(f.at("description").as_string(), declared[i].description);  // the tool's own words
    EXPECT_FALSE(declared[i].description.empty()) << f.at("name");
  }
}

// Follows one step through the conversation: the model's reply is read, the loop's view of it is
// checked, the results are added, and the message list is compared. The second call has neither an
// id nor arguments, which covers the generated id from the reply through to the tool message that
// refers to it.
TEST(ModelConversation, ToolCallsBecomeTheStepAndTheirResultsFollowTheAssistantMessage) {
  local::ModelConversation c("q", "p", 30);
  json::value step = read(c, model_reply("Looking at the schema", {model_call("c1", "Read", {{"file_path", "db.py"}}),
                                                                   model_call("", "Tree", {})}));
  // The service's shape, which the loop reads as a step with two calls.
  auto read_step = ai::read_reply(step);
  // Must hold before std::get below, which throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<ai::ToolCalls>(read_step));
  EXPECT_EQ(std::get<ai::ToolCalls>(read_step).content, "Looking at the schema");
  const json::array& calls = step.at("tool_calls").as_array();
  ASSERT_EQ(calls.size(), 2u);
  // The arguments stay JSON text inside a string, not a nested object, and the id the model gave
  // is kept.
  EXPECT_EQ(calls[0], (json::object{{"id", "c1"}, {"name", "Read"}, {"arguments", R"({"file_path":"db.py"})"}}));
  const std::string generated_id(calls[1].at("id").as_string());
  EXPECT_FALSE(generated_id.empty());  // results must name their call even when the model gave no id

  // Results carry the id of the call they answer. For the second one that is the generated id
  // taken from the step above, as a caller would only know it from there.
  c.add_results(json::array{json::object{{"tool_call_id", "c1"}, {"name", "Read"}, {"content", "1\tx = 1"}},
                            json::object{{"tool_call_id", generated_id}, {"name", "Tree"}, {"content", "."}}});
  const json::array& m = c.messages();
  // Five messages: system and user from the constructor, one assistant message for both calls,
  // then one tool message for each result.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[2].at("role"), "assistant");
  EXPECT_EQ(m[2].at("content"), "Looking at the schema");
  EXPECT_EQ(m[2].at("tool_calls").as_array()[0].at("function").at("arguments"), R"({"file_path":"db.py"})");
  // The assistant message must hold the same generated id as the step handed out; otherwise the
  // tool message in m[4] would refer to a call the model cannot find in the conversation.
  EXPECT_EQ(m[2].at("tool_calls").as_array()[1].at("id").as_string(), generated_id);
  // The result's name is not passed on: the tool message has exactly these three members.
  EXPECT_EQ(m[3], (json::object{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "1\tx = 1"}}));
  EXPECT_EQ(m[4], (json::object{{"role", "tool"}, {"tool_call_id", generated_id}, {"content", "."}}));
  // The next request carries the whole conversation.
  EXPECT_EQ(json::parse(c.request_body("m")).at("messages"), m);
}

// Each case gives a model reply and the complete "done" object expected from it, so both a missing
// and an additional member fail. In all of them "forced" is empty and "max_steps" null, which
// tells an answer the model chose to give from one the step limit brought about.
TEST(ModelConversation, DoneAndPlainTextAreFinalAnswers) {
  struct Case {
    const char* name;
    FakeReply reply;
    json::object done;
  };
  // Used both in the call and in the expected result, so a well-formed list of sources must come
  // through unchanged.
  const json::array sources{json::object{{"file_path", "db.py"}, {"line_numbers", "3-9"}, {"relevance", "opens it"}}};
  // In the second case "Very sure" becomes "low", the string "db.py" becomes an empty list, and
  // the absent reasoning becomes "". In the last case the stated confidence is read as "high"
  // while the sentence stating it stays in the answer.
  const Case cases[] = {
      {"Done with its four arguments (other calls beside it are not run)",
       model_reply("", {model_call("c0", "Read", {{"file_path", "x"}}),
                        model_call("c1", "Done", {{"answer", "In db.py"}, {"sources", sources},
                                                  {"confidence", "high"}, {"confidence_reasoning", "read it"}})}),
       {{"answer", "In db.py"}, {"sources", sources}, {"confidence", "high"}, {"confidence_reasoning", "read it"},
        {"forced", ""}, {"max_steps", nullptr}}},
      {"Done with a confidence outside the three and sources that are no list",
       model_reply("", {model_call("c1", "Done", {{"answer", "A"}, {"sources", "db.py"}, {"confidence", "Very sure"}})}),
       {{"answer", "A"}, {"sources", json::array()}, {"confidence", "low"}, {"confidence_reasoning", ""},
        {"forced", ""}, {"max_steps", nullptr}}},
      {"text without a call",
       model_reply("It is opened in db.py."),
       {{"answer", "It is opened in db.py."}, {"sources", json::array()}, {"confidence", "low"},
        {"confidence_reasoning", ""}, {"forced", ""}, {"max_steps", nullptr}}},
      {"text that states its confidence",
       model_reply("Открывается в db.py.\n\nУверенность: высокая"),
       {{"answer", "Открывается в db.py.\n\nУверенность: высокая"}, {"sources", json::array()},
        {"confidence", "high"}, {"confidence_reasoning", ""}, {"forced", ""}, {"max_steps", nullptr}}},
  };
  for (const Case& k : cases) {
    // A new conversation for each case, so that neither the messages nor the steps of an earlier
    // case count in the next.
    local::ModelConversation c("q", "p", 30);
    json::value reply = read(c, k.reply);
    // "done" must be the only member. In the first case this also shows that the Read call beside
    // Done leaves no "tool_calls" behind.
    EXPECT_EQ(reply, (json::object{{"done", k.done}})) << k.name;
    EXPECT_TRUE(std::holds_alternative<ai::FinalAnswer>(ai::read_reply(reply))) << k.name;
  }
}

// With a limit of 2, the first reply is an ordinary step and its result is added. The second reply
// asks for another tool but uses up the limit, so a final answer comes back in place of the call.
TEST(ModelConversation, StepLimitEndsWithAForcedAnswerAndTheModelsLastText) {
  local::ModelConversation c("q", "p", 2);
  read(c, model_reply("First I look at the tree", {model_call("c1", "Tree")}));
  c.add_results(json::array{json::object{{"tool_call_id", "c1"}, {"name", "Tree"}, {"content", "."}}});
  json::value last = read(c, model_reply("", {model_call("c2", "Tree")}));
  const json::object& done = last.at("done").as_object();
  EXPECT_EQ(done.at("forced"), "max_steps");
  EXPECT_EQ(done.at("max_steps"), 2);
  EXPECT_EQ(done.at("answer"), "First I look at the tree");
  EXPECT_EQ(done.at("confidence"), "low");
  auto final_answer = std::get<ai::FinalAnswer>(ai::read_reply(last));
  EXPECT_EQ(final_answer.forced, "max_steps");
}

// Each body fails at a different point: the parse, the missing or empty choices, a choice without
// a message, a message with neither text nor calls, calls that are no list, and a call without a
// name. The last is a proper completion except for a number too large for a double.
TEST(ModelConversation, AnswersThatAreNoChatCompletionAreBadReplies) {
  const char* bodies[] = {
      "not json",
      "{}",
      R"({"choices": []})",
      R"({"choices": [{"index": 0}]})",
      R"({"choices": [{"message": {"content": null}}]})",
      R"({"choices": [{"message": {"tool_calls": {"id": "c1"}}}]})",
      R"({"choices": [{"message": {"tool_calls": [{"id": "c1", "function": {"arguments": "{}"}}]}}]})",
      R"({"choices": [{"message": {"content": "x"}}], "n": 1e999})",
  };
  for (const char* body : bodies) {
    local::ModelConversation c("q", "p", 30);
    // The return value is dropped because only the exception matters. Just the start of its
    // message is compared below, since the rest may differ with the body.
    auto [code, message] = failure_of([&] { c.read_completion(body, kAddress); });
    EXPECT_EQ(code, "LOCAL_MODEL_BAD_REPLY") << body;
    EXPECT_TRUE(message.starts_with("The model's reply is not a chat completion: ")) << message;
  }
}

TEST(ModelEndpoint, ErrorMessagesAreTheEndpointsOwn) {
  // The text is found in error.message, in error itself when it is a string, in detail or in
  // message. A body that is not JSON is used as it is with its line break turned into a space, and
  // an empty one gives "no message".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error": {"message": "model 'llama3' not found", "type": "invalid_request_error"}})",
       "model 'llama3' not found"},
      {R"({"error": "model \"llama3\" not found, try pulling it first"})", "model \"llama3\" not found, try pulling it first"},
      {R"({"detail": "Not Found"})", "Not Found"},
      {R"({"message": "Unauthorized"})", "Unauthorized"},
      {"Bad Gateway\nupstream down", "Bad Gateway upstream down"},
      {"", "no message"},
  };
  for (const auto& [body, message] : cases) EXPECT_EQ(local::endpoint_message(body), message) << body;
}

// --- over HTTP with the scripted endpoint ---

local::ModelSettings settings_for(const FakeService& model, std::string key = "") {
  // The timeout keeps its default here; the test that needs a short one sets it on the returned
  // copy.
  local::ModelSettings s;
  s.url = model.url("/v1");
  s.name = "m1";
  s.api_key = std::move(key);
  return s;
}

// Runs one question through to its first reply and blocks until it is there. An exception from the
// coroutine comes out of this call, which is what failure_of relies on. No test enters a run for
// the default chat 1, so a reply must not depend on one being registered.
json::value first_reply(local::ModelSettings s, std::int64_t chat_id = 1) {
  // The values are passed as parameters, so the coroutine's frame owns them across each
  // suspension; captures would live in the closure object instead.
  return run_sync([](local::ModelSettings s, std::int64_t chat_id) -> asio::awaitable<json::value> {
    auto source = local::model_replies(std::move(s), chat_id);
    json::value reply = co_await source->first_reply("q", "p");
    source->close();
    co_return reply;
  }(std::move(s), chat_id));
}

TEST(ModelEndpoint, SendsTheKeyOnlyWhenOneIsSet) {
  FakeService model;
  // One reply is queued for each of the two requests below.
  model.enqueue(std::string(kCompletions), model_reply("Done already."));
  model.enqueue(std::string(kCompletions), model_reply("Done already."));
  first_reply(settings_for(model, "sk-local-123"));
  first_reply(settings_for(model));
  auto sent = model.requests_to(kCompletions);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-local-123");
  // The header must be absent altogether, not sent as "Bearer" with nothing after it.
  EXPECT_EQ(sent[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].json().at("model"), "m1");
}

// Goes through four failures in turn: an HTTP error status, a body that is no completion, no
// answer in time, and no connection. Each reply is queued just before the request that takes it,
// so the order of these blocks can change, but not the order inside one.
TEST(ModelEndpoint, FailuresAreFramesOfTheirOwn) {
  FakeService model;
  model.enqueue(std::string(kCompletions),
                FakeReply::json(json::object{{"error", json::object{{"message", "model 'm1' not found"}}}}, 404));
  auto [code, message] = failure_of([&] { first_reply(settings_for(model)); });
  EXPECT_EQ(code, "LOCAL_MODEL_HTTP_ERROR");
  EXPECT_EQ(message, "The model endpoint answered HTTP 404: model 'm1' not found");

  // The status is 200, so this failure must come from reading the body and carry a different code
  // from the 404 above.
  model.enqueue(std::string(kCompletions), FakeReply::text("<html>oops</html>", 200, "text/html"));
  EXPECT_EQ(failure_of([&] { first_reply(settings_for(model)); }).first, "LOCAL_MODEL_BAD_REPLY");

  local::ModelSettings slow = settings_for(model);
  slow.timeout = 200ms;
  auto never = std::make_shared<std::atomic<bool>>(false);  // the answer waits until released
  model.enqueue(std::string(kCompletions), model_reply("late").held(never));
  EXPECT_EQ(failure_of([&] { first_reply(slow); }).first, "LOCAL_MODEL_TIMEOUT");
  // Released only after the timeout was seen; earlier, the answer could arrive within the 200 ms
  // and there would be no failure.
  never->store(true);

  local::ModelSettings nowhere;
  nowhere.url = "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/v1";
  auto [ucode, umessage] = failure_of([&] { first_reply(nowhere); });
  EXPECT_EQ(ucode, "LOCAL_MODEL_UNREACHABLE");
  EXPECT_EQ(umessage, "Cannot reach the model at " + nowhere.url);
}

TEST(ModelEndpoint, StopEndsAWaitingRequestAtOnce) {
  FakeService model;
  auto release = std::make_shared<std::atomic<bool>>(false);
  model.enqueue(std::string(kCompletions), model_reply("Too late.").held(release));
  // Being constexpr, it can be used inside the lambdas below without a capture.
  constexpr std::int64_t chat = 4242;
  // The run is entered before the request starts, so that the stop has a run of this chat to act
  // on; end_run below closes it.
  ai::enter_run(chat);
  json::value reply = run_sync([](local::ModelSettings s, const FakeService& m) -> asio::awaitable<json::value> {
    auto ex = co_await asio::this_coro::executor;
    // Asks to stop once the model has the request.
    auto stopper = [&m]() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor);
      // Polls at most 400 times 25 ms, about ten seconds, and then asks to stop regardless, so a
      // request that never arrives cannot keep this loop going forever.
      for (int i = 0; i < 400 && m.request_count() == 0; ++i) {
        t.expires_after(25ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      ai::request_stop(chat);
    };
    // Starts the stopper beside this coroutine on the same executor; it gets its turns while
    // first_reply below is waiting for the held answer.
    asio::co_spawn(ex, stopper(), asio::detached);
    auto source = local::model_replies(std::move(s), chat);
    co_return co_await source->first_reply("q", "p");
  }(settings_for(model), model));
  // The placeholder of a stopped step, never the held answer (which would come only on release).
  EXPECT_EQ(reply, json::object());
  EXPECT_FALSE(release->load());
  ai::end_run(chat, nullptr);
  release->store(true);
}

TEST(ModelEndpoint, WithoutANameTheEndpointsFirstModelAnswers) {
  FakeService model;
  model.enqueue(std::string(kModels), model_list({"coder-7b", "chat-3b"}));
  model.enqueue(std::string(kCompletions), model_reply("Done already."));
  local::ModelSettings s = settings_for(model);
  // The empty name makes the engine ask for the model list first, which is why that reply is
  // queued as well. Of "coder-7b" and "chat-3b" the first is taken.
  s.name = "";
  std::string label = run_sync([](local::ModelSettings s) -> asio::awaitable<std::string> {
    auto source = local::model_replies(std::move(s), 1);
    co_await source->first_reply("q", "p");
    // Read after the reply, when the model has been picked from the list; the label carries the
    // picked name, not the empty setting.
    co_return source->engine_label();
  }(std::move(s)));
  EXPECT_EQ(model.requests_to(kCompletions).at(0).json().at("model"), "coder-7b");
  EXPECT_EQ(label, "local_model:coder-7b");
}

TEST(ModelEndpoint, ListsTheModels) {
  FakeService model;
  model.enqueue(std::string(kModels), model_list({"qwen2.5-coder:7b", "llama3.1"}));
  auto models = run_sync(local::list_models(settings_for(model, "k")));
  // The names come back in the order the endpoint lists them, with a tag such as ":7b" kept.
  EXPECT_EQ(models, (std::vector<std::string>{"qwen2.5-coder:7b", "llama3.1"}));
  // The key goes with the list request too, not only with completions.
  EXPECT_EQ(model.requests_to(kModels).at(0).header("Authorization"), "Bearer k");
  EXPECT_EQ(model.requests_to(kModels).at(0).method, "GET");
}

}  // namespace
