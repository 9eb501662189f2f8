// Investigations on this computer through the real server binary: a scripted OpenAI-compatible
// model endpoint in place of the service. What the model is sent (its tools, the tools' results,
// never the folder's location nor the key anywhere but its header), the answer stored with its
// engine, the step limit, every failure as a frame, Stop during a waiting model request, and the
// Settings' checks of the endpoint.
#include "tests/support/chat_calls.hpp"
#include "tests/support/fake_model.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace json = boost::json;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::Headers;
using drovale::testing::HttpResponse;
using drovale::testing::HttpStream;
using drovale::testing::kCompletions;
using drovale::testing::kModels;
using drovale::testing::model_call;
using drovale::testing::model_list;
using drovale::testing::model_reply;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;
namespace chat_calls = drovale::testing::chat_calls;

namespace {

// Distinctive enough that a plain substring search of a request body, a settings reply or the log
// shows whether it got out.
const std::string kKey = "sk-secret-7f3a9";
// The endpoint check's messages are compared word for word, so those requests ask for English.
const Headers kEn = {{"Accept-Language", "en"}};

// Gives text its JSON form, quotes and escapes included: m1 becomes "m1". The harness's starting
// settings are written this way.
std::string setting(const std::string& text) { return json::serialize(json::value(text)); }

// One server, one scripted model and one project serve the whole suite, because starting the real
// binary for each test would be repeated work. A test that changes a setting must therefore put it
// back, and each test that asks something opens a chat of its own.
class LocalEngine : public ::testing::Test {
 protected:
  // The model is created before the server because its address goes into the settings the server
  // starts with.
  static void SetUpTestSuite() {
    // Symbolic links are resolved first, since the tests search the request bodies for this very
    // text: with an unresolved path, a body naming the real folder would go unnoticed.
    root_ = new fs::path(fs::canonical(drovale::testing::make_temp_dir("local-engine-it-")));
    fs::create_directories(*root_ / "proj" / "src");
    std::ofstream(*root_ / "proj" / "src" / "db.py", std::ios::binary) << "import sqlite3\n\ndef open_db(path):\n"
                                                                           "    return sqlite3.connect(path)\n";
    model_ = new FakeService();
    ServerOptions options;
    // The service address points at a port where nothing listens, so a question sent to the
    // service by mistake fails instead of being answered. The model address ends with a slash
    // here, while the failure test restores it without one; requests are expected at the same
    // paths either way.
    options.settings = {
        {"drovale_server_url", setting("http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/x")},
        {"investigation_engine", setting("local")},
        {"local_model_url", setting(model_->url("/v1/"))},
        {"local_model_name", setting("m1")},
        {"local_model_api_key", setting(kKey)}};
    server_ = new ServerHarness(options);
    // A reply without an id makes at() throw, so a refused project shows up here and not as a
    // puzzling failure in a later test.
    project_ = server_->post("/api/projects", json::serialize(json::object{{"name", "Proj"}, {"path", project_path()}}))
                   .json()
                   .at("id")
                   .as_int64();
  }
  // The server goes before the model it talks to, and the folder is removed once the server no
  // longer works in it.
  static void TearDownTestSuite() {
    delete server_;
    delete model_;
    fs::remove_all(*root_);
    delete root_;
  }
  // The tests count requests and index them from zero, so those recorded by the test before must
  // go.
  void SetUp() override { model_->clear_requests(); }

  static std::string project_path() { return (*root_ / "proj").string(); }
  static std::int64_t new_chat() { return chat_calls::new_chat(*server_, project_); }
  static std::string chat_path(std::int64_t chat, std::string_view tail = "") { return chat_calls::chat_path(chat, tail); }
  // Hands back the open stream, for a test that has to act while the run is still going; ask gives
  // the frames as one string.
  static HttpStream ask_stream(std::int64_t chat, std::string_view question) {
    return chat_calls::ask_stream(*server_, chat, question);
  }
  static std::string ask(std::int64_t chat, std::string_view question) { return chat_calls::ask(*server_, chat, question); }
  static json::array messages(std::int64_t chat) { return chat_calls::messages(*server_, chat); }
  static bool wait_idle(std::int64_t chat) { return chat_calls::wait_idle(*server_, chat); }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
  // calling test is marked failed but goes on.
  static void put_settings(const json::object& change) {
    ASSERT_EQ(server_->put("/api/settings", json::serialize(change)).status, 200);
  }
  // The payload of the run's last frame of that event.
  static json::object payload(const std::string& frames, std::string_view event) {
    // Relies on each payload being a single line: the cut runs from just after "data: " to the
    // next line end. With no such frame the result is an empty object, on which at() throws, so a
    // test that wants a readable failure checks for empty first.
    const std::string head = "event: " + std::string(event) + "\ndata: ";
    const std::size_t at = frames.rfind(head);
    if (at == std::string::npos) return {};
    const std::size_t start = at + head.size();
    return json::parse(frames.substr(start, frames.find('\n', start) - start)).as_object();
  }

  // GoogleTest builds a new fixture object for each test, so what the suite shares has to be
  // static.
  static fs::path* root_;
  static FakeService* model_;
  static ServerHarness* server_;
  static std::int64_t project_;
};
fs::path* LocalEngine::root_ = nullptr;
FakeService* LocalEngine::model_ = nullptr;
ServerHarness* LocalEngine::server_ = nullptr;
std::int64_t LocalEngine::project_ = 0;

// Two scripted replies make two model requests: the first asks for a file, the second ends the run
// with Done. The second request is the one that shows how the tool's result travels back to the
// model.
TEST_F(LocalEngine, WholeInvestigationRunsThroughTheModelWithTheTools) {
  const std::string path(kCompletions);
  model_->enqueue(path, model_reply("Reading the database module",
                                    {model_call("call_1", "Read", {{"file_path", "src/db.py"}})}));
  const json::array sources{json::object{{"file_path", "src/db.py"}, {"line_numbers", "3-4"}, {"relevance", "opens it"}}};
  model_->enqueue(path, model_reply("", {model_call("call_2", "Done", {{"answer", "In `open_db`."},
                                                                       {"sources", sources},
                                                                       {"confidence", "high"},
                                                                       {"confidence_reasoning", "read it"}})}));
  const std::int64_t chat = new_chat();
  const std::string frames = ask(chat, "Where is the database opened?");
  // Position 0 means the step is the very first frame. Its text is what the model wrote beside its
  // tool call.
  EXPECT_EQ(frames.find("event: assistant_step\ndata: {\"content\": \"Reading the database module\"}"), 0u) << frames;
  const json::object done = payload(frames, "done");
  EXPECT_EQ(done.at("answer"), "In `open_db`.");
  EXPECT_EQ(done.at("sources"), sources);

  const json::array stored = messages(chat);
  // The question is at 0 and the answer at 2; the step shown on the way is stored between them.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].at("content"), "In `open_db`.");
  EXPECT_EQ(stored[2].at("confidence"), "high");
  EXPECT_EQ(stored[2].at("engine"), "local_model:m1");
  EXPECT_TRUE(stored[0].at("engine").is_null());  // only answers carry it

  const auto sent = model_->requests_to(kCompletions);
  ASSERT_EQ(sent.size(), 2u);
  // Kept in a variable of its own because the next line takes a reference into it; a temporary
  // would be gone by then.
  const json::value second_body = sent[1].json();
  const json::array& second = second_body.at("messages").as_array();
  // The system message, the question, the assistant's tool call and the tool's result. The call's
  // id comes back as tool_call_id, which is how the model matches a result to its call.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2].at("role"), "assistant");
  EXPECT_EQ(second[2].at("tool_calls").as_array()[0].at("id"), "call_1");
  EXPECT_EQ(second[3].at("role"), "tool");
  EXPECT_EQ(second[3].at("tool_call_id"), "call_1");
  const std::string result(second[3].at("content").as_string());
  // The result must carry the file's text and its path relative to the project, as the loop below
  // rules out the absolute one.
  EXPECT_NE(result.find("def open_db(path):"), std::string::npos) << result;
  EXPECT_NE(result.find("src/db.py"), std::string::npos) << result;
  for (const auto& r : sent) {
    EXPECT_EQ(r.body.find(root_->string()), std::string::npos) << r.body;  // nor in the system message
    EXPECT_EQ(r.body.find(kKey), std::string::npos);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kKey);
  }
  EXPECT_EQ(server_->log_text().find(kKey), std::string::npos);

  // A reply of text alone is the answer; it states no confidence, so it is low.
  model_->enqueue(path, model_reply("It is opened in src/db.py."));
  const json::object text_done = payload(ask(chat, "And again?"), "done");
  EXPECT_EQ(text_done.at("answer"), "It is opened in src/db.py.");
  EXPECT_EQ(text_done.at("confidence"), "low");
}

TEST_F(LocalEngine, TheKeyIsNeverAnsweredOnlyWhetherItIsSet) {
  HttpResponse r = server_->get("/api/settings");
  EXPECT_EQ(r.body.find(kKey), std::string::npos);
  EXPECT_EQ(r.json().at("local_model_api_key_set"), true);
  EXPECT_FALSE(r.json().as_object().contains("local_model_api_key"));
  // Refused values must not be stored either, since the tests that follow run on the same
  // settings.
  EXPECT_EQ(server_->put("/api/settings", R"({"investigation_engine": "elsewhere"})").status, 422);
  EXPECT_EQ(server_->put("/api/settings", R"({"local_max_steps": 0})").status, 422);
}

// Both scripted replies call Tree and neither calls Done, so the limit of 2 ends the run after the
// second. That reply has no text, so the forced answer is the text of the first, "Looking around".
TEST_F(LocalEngine, StepLimitEndsAModelThatNeverCallsDone) {
  put_settings({{"local_max_steps", 2}});
  const std::string path(kCompletions);
  model_->enqueue(path, model_reply("Looking around", {model_call("c1", "Tree")}));
  model_->enqueue(path, model_reply("", {model_call("c2", "Tree")}));
  const std::int64_t chat = new_chat();
  const json::object done = payload(ask(chat, "q"), "done");
  // Put back before the checks, so that no failing one can leave the limit at 2 for the other
  // tests.
  put_settings({{"local_max_steps", 30}});
  EXPECT_EQ(done.at("forced"), "max_steps");
  EXPECT_EQ(done.at("max_steps"), 2);
  EXPECT_EQ(done.at("answer"), "Looking around");
  EXPECT_EQ(messages(chat).back().at("forced_done"), "max_steps");
  // Exactly two: the limit does not cost a further request to sum things up.
  EXPECT_EQ(model_->requests_to(kCompletions).size(), 2u);
}

TEST_F(LocalEngine, EveryFailureOfTheModelIsAFrameAndLeavesTheQuestionStored) {
  // An address where nothing listens, kept in a variable because the expected message quotes it.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/v1";
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;  // none: the endpoint is not there
    std::string code, message;
  };
  // The first message joins the HTTP status with the endpoint's own error text; the second case is
  // valid JSON that lacks the choices a chat completion must have.
  const std::vector<Case> cases = {
      {"HTTP error with the endpoint's own message",
       FakeReply::json(json::object{{"error", json::object{{"message", "model 'm1' not found"}}}}, 404),
       "LOCAL_MODEL_HTTP_ERROR", "The model endpoint answered HTTP 404: model 'm1' not found"},
      {"reply that is not the format", FakeReply::json(json::object{{"result", "hi"}}), "LOCAL_MODEL_BAD_REPLY",
       "The model's reply is not a chat completion: no choices"},
      {"endpoint not there", std::nullopt, "LOCAL_MODEL_UNREACHABLE", "Cannot reach the model at " + unreachable},
  };
  for (const Case& c : cases) {
    // A case with a reply queues it at the working endpoint; the one without moves the model
    // address to the dead port instead.
    if (c.reply) model_->enqueue(std::string(kCompletions), *c.reply);
    else put_settings({{"local_model_url", unreachable}});
    const std::int64_t chat = new_chat();
    const std::string frames = ask(chat, "q");
    // Restored before the assertions, because a failed ASSERT leaves the test at once and the
    // address would stay wrong for the rest of the suite.
    if (!c.reply) put_settings({{"local_model_url", model_->url("/v1")}});
    const json::object error = payload(frames, "error");
    ASSERT_FALSE(error.empty()) << c.name << ": " << frames;
    EXPECT_EQ(error.at("code").as_string(), c.code) << c.name;
    EXPECT_EQ(error.at("message").as_string(), c.message) << c.name;
    EXPECT_TRUE(wait_idle(chat)) << c.name;
    const json::array stored = messages(chat);
    // Only the question remains: a failed run adds no empty or partial answer to the chat.
    ASSERT_EQ(stored.size(), 1u) << c.name;
    EXPECT_EQ(stored[0].at("role"), "user");
  }
}

TEST_F(LocalEngine, StopEndsAWaitingModelRequestAtOnce) {
  // Shared by the test and the scripted reply, which is held back until the flag turns true.
  auto release = std::make_shared<std::atomic<bool>>(false);
  model_->enqueue(std::string(kCompletions), model_reply("late answer").held(release));
  const std::int64_t chat = new_chat();
  HttpStream s = ask_stream(chat, "q");
  // Stop must meet a request that is already waiting at the model; sent earlier, it could end the
  // run before there was anything to interrupt.
  ASSERT_TRUE(model_->wait_for_requests(1));
  server_->post(chat_path(chat, "/stop"));
  // Ends while the model still holds its answer.
  EXPECT_EQ(s.read_all(), "event: stopped\ndata: {}\n\n");
  // Still false, which proves that the stream ended without the model having answered.
  EXPECT_FALSE(release->load());
  release->store(true);
  ASSERT_TRUE(wait_idle(chat));
  // The answer let go after Stop is not stored; the question stands alone.
  EXPECT_EQ(messages(chat).size(), 1u);
}

TEST_F(LocalEngine, SettingsListTheModelsAndTestTheEndpointInOneLine) {
  const std::string list = "/api/settings/local-model/models", test = "/api/settings/local-model/test";
  model_->enqueue(std::string(kModels), model_list({"m1", "llama3.1"}));
  HttpResponse r = server_->post(list, "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(r.json(), (json::object{{"models", json::array{"m1", "llama3.1"}}}));
  EXPECT_EQ(model_->requests_to(kModels).at(0).header("Authorization"), "Bearer " + kKey);

  struct Case {
    json::object body;
    bool ok;
    std::string message;
  };
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/v1";
  // Fields in the body stand in for the stored settings during this check, so the empty body tests
  // m1 at the stored address. A failed check is still HTTP 200, with ok false and the reason in
  // the message.
  const std::vector<Case> cases = {
      {{}, true, "The endpoint answers and knows the model m1"},
      {{{"local_model_name", "qwen"}}, false, "The endpoint answers but does not know the model qwen (it lists: m1, llama3.1)"},
      {{{"local_model_name", ""}}, false, "The endpoint answers and lists 2 models: choose one"},
      {{{"local_model_url", nowhere}}, false, "Cannot reach the model at " + nowhere},
      {{{"local_model_url", ""}}, false, "No model address is set"},
  };
  for (const Case& c : cases) {
    // Queued in every round, though the last two cases never reach this endpoint. The typed-key
    // check further down looks only at the request's header, so it does not matter which list it
    // is served.
    model_->enqueue(std::string(kModels), model_list({"m1", "llama3.1"}));
    HttpResponse t = server_->post(test, json::serialize(c.body), kEn);
    ASSERT_EQ(t.status, 200) << t.body;
    EXPECT_EQ(t.json(), (json::object{{"ok", c.ok}, {"message", c.message}})) << json::serialize(c.body);
  }
  // A key typed in the form goes to the endpoint in place of the stored one.
  model_->clear_requests();
  model_->enqueue(std::string(kModels), model_list({"m1"}));
  server_->post(test, R"({"local_model_api_key": "typed"})");
  EXPECT_EQ(model_->requests_to(kModels).at(0).header("Authorization"), "Bearer typed");
  // No address, no list.
  EXPECT_EQ(server_->post(list, R"({"local_model_url": ""})").status, 400);
  // A foreign page may not have the stored key sent anywhere.
  EXPECT_EQ(server_->post(test, "{}", {{"Origin", "http://evil.example"}}).status, 403);
}

}  // namespace

namespace {

// Without a model address, "local" is the model-free search; switched back, the service answers.
// Each answer says which engine gave it.
TEST(LocalSearch, AnswersWithoutAModelAndEachAnswerNamesItsEngine) {
  // Stands outside the fixture because it needs a server that has no model address in its
  // settings.
  const fs::path root = fs::canonical(drovale::testing::make_temp_dir("local-search-it-"));
  fs::create_directories(root / "storage");
  std::ofstream(root / "storage" / "connection.cpp", std::ios::binary)
      << "#include \"connection.hpp\"\n\n// Opens the database file.\nConnection open_database(const Path& path) {\n"
         "  sqlite3* db = nullptr;\n  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);\n"
         "  return Connection(db);\n}\n";
  // A second file that says nothing of databases, so the search has something to pass over.
  std::ofstream(root / "README.md", std::ios::binary) << "# Demo\n\nA small program.\n";
  FakeService service;
  // Ready before the first question, so that a question wrongly sent to the service would be
  // answered and recorded there.
  service.enqueue("/inv/", drovale::testing::done_reply("From the service."));
  ServerOptions options;
  options.settings = {{"drovale_server_url", setting(service.url("/inv"))}, {"investigation_engine", setting("local")}};
  ServerHarness server(options);
  const std::int64_t project =
      server.post("/api/projects", json::serialize(json::object{{"name", "Demo"}, {"path", root.string()}}))
          .json()
          .at("id")
          .as_int64();
  const std::int64_t chat = chat_calls::new_chat(server, project);

  const std::string frames = chat_calls::ask(server, chat, "Where is the database opened?");
  EXPECT_NE(frames.find("event: assistant_step"), std::string::npos) << frames;  // it shows its work
  ASSERT_NE(frames.find("event: done"), std::string::npos) << frames;
  EXPECT_NE(frames.find("storage/connection.cpp"), std::string::npos) << frames;
  // Paths in the frames are relative to the project; its location on disk does not appear.
  EXPECT_EQ(frames.find(root.string()), std::string::npos);
  EXPECT_TRUE(service.requests_to("/inv/").empty());  // the question never left the machine

  // Switched in the same chat, so the one list of messages read below holds an answer from each
  // engine.
  ASSERT_EQ(server.put("/api/settings", R"({"investigation_engine": "service"})").status, 200);
  EXPECT_NE(chat_calls::ask(server, chat, "And the service?").find("From the service."), std::string::npos);

  std::vector<std::string> engines;
  for (const auto& m : chat_calls::messages(server, chat)) {
    // Only answers have a text confidence, so questions and steps are passed over and the list
    // keeps the order of the answers.
    if (m.at("confidence").is_string()) engines.emplace_back(m.at("engine").as_string());
  }
  EXPECT_EQ(engines, (std::vector<std::string>{"local_search", "service"}));
  fs::remove_all(root);
}

}  // namespace
