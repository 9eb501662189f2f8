// The chats routes and whole investigations on the real server binary, with the scripted fake
// service in place of the remote one: records and refusals, the simulated outcomes, the busy
// rules, re-attaching, stopping, ratings with their forward, and every frame byte for byte.
#include "backend/config.hpp"
#include "backend/storage/connection.hpp"
#include "tests/support/chat_calls.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <regex>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace json = boost::json;
using drovale::testing::done_reply;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::Headers;
using drovale::testing::HttpResponse;
using drovale::testing::HttpStream;
using drovale::testing::RecordedRequest;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;
using drovale::testing::step_reply;
using drovale::testing::tool_call;
namespace chat_calls = drovale::testing::chat_calls;

namespace {

const Headers kEn = {{"Accept-Language", "en"}};
// The server is configured with the address ending in "/inv"; questions and tool results arrive
// under "/inv/", ratings under "/inv/rate". Replies are queued per path, so an investigation's
// replies have to be queued here.
const std::string kInv = "/inv/";  // the investigation URL's path on the fake service

// Gives the exact bytes of one event: frame("stopped", "{}") is "event: stopped\ndata: {}\n\n".
// The blank line ends the event, so joined frames make a whole expected stream.
std::string frame(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

// Frames with their varying time stamp replaced by "TS".
std::string without_ts(const std::string& frames) {
  // The blank after the colon is part of the pattern, as the server writes its JSON with one. The
  // number may carry a sign or an exponent, and TS stands without quotes in the expected frames
  // too.
  static const std::regex ts(R"("ts": [0-9.eE+-]+)");
  return std::regex_replace(frames, ts, "\"ts\": TS");
}

// One server, one fake service and one project serve the whole suite, so chats, ratings and
// settings outlive the test that made them. Before each test just the recorded requests are
// cleared. A test therefore works on chats of its own, and one that changes the settings has to
// put them back before it ends.
class Chats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The path is resolved first, so that project_path() is the folder's real path.
    // WholeInvestigation searches the sent text for that path; one that led through a link could
    // differ from the path in the text, and the search would prove nothing.
    root_ = new fs::path(fs::canonical(drovale::testing::make_temp_dir("chats-it-")));
    fs::create_directories(*root_ / "proj" / "src");
    // The first line holds a backslash and an n as two characters, not a line break.
    // WholeInvestigation looks for that spot in the tool result, where it reads print('a/nb').
    std::ofstream(*root_ / "proj" / "src" / "app.py", std::ios::binary) << "print('a\\nb')\nx = 1\n";
    // The service has to exist before the server, because its address goes into the server's
    // starting settings.
    svc_ = new FakeService();
    ServerOptions options;
    options.settings = {{"drovale_server_url", json::serialize(json::value(svc_->url("/inv")))}};
    server_ = new ServerHarness(options);
    project_ = server_->post("/api/projects", json::serialize(json::object{{"name", "Proj"}, {"path", project_path()}}))
                   .json()
                   .at("id")
                   .as_int64();
  }
  static void TearDownTestSuite() {
    // The server goes first: its settings point at the service, and its project lies in the folder
    // removed after it.
    delete server_;
    delete svc_;
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override { svc_->clear_requests(); }

  static std::string project_path() { return (*root_ / "proj").string(); }

  // A project of 0 stands for the suite's shared project.
  static std::int64_t new_chat(std::int64_t project = 0, std::string_view title = "t") {
    return chat_calls::new_chat(*server_, project ? project : project_, title);
  }
  static std::string chat_path(std::int64_t chat, std::string_view tail = "") { return chat_calls::chat_path(chat, tail); }
  static HttpStream ask_stream(std::int64_t chat, std::string_view question) {
    return chat_calls::ask_stream(*server_, chat, question);
  }
  static std::string ask(std::int64_t chat, std::string_view question) { return chat_calls::ask(*server_, chat, question); }
  static json::array messages(std::int64_t chat) { return chat_calls::messages(*server_, chat); }
  static bool busy(std::int64_t chat) { return chat_calls::busy(*server_, chat); }
  static bool wait_idle(std::int64_t chat) { return chat_calls::wait_idle(*server_, chat); }
  // (role, content, confidence) of each stored message.
  static std::vector<std::string> rows(std::int64_t chat) {
    std::vector<std::string> out;
    for (const auto& m : messages(chat)) {
      const json::object& o = m.as_object();
      out.push_back(json::serialize(json::array{o.at("role"), o.at("content"), o.at("confidence")}));
    }
    return out;
  }

  // Pointers let the objects be made and destroyed at the suite's set-up and tear-down, in a
  // chosen order, rather than with the program's other static objects.
  static fs::path* root_;
  static FakeService* svc_;
  static ServerHarness* server_;
  static std::int64_t project_;
};
fs::path* Chats::root_ = nullptr;
FakeService* Chats::svc_ = nullptr;
ServerHarness* Chats::server_ = nullptr;
std::int64_t Chats::project_ = 0;

// --- records and refusals ---

TEST_F(Chats, CreateListRenameDelete) {
  struct Case {
    std::string body, title;
  };
  // A title that is missing, null or blank gives the default one; a title with text loses the
  // blanks around it, so "  Why?  " is stored as "Why?".
  for (const Case& c : {Case{"{}", "Новый чат"}, Case{R"({"title": null})", "Новый чат"},
                        Case{R"({"title": "  \t "})", "Новый чат"}, Case{R"({"title": "  Why?  "})", "Why?"}}) {
    HttpResponse r = server_->post("/api/projects/" + std::to_string(project_) + "/chats", c.body);
    ASSERT_EQ(r.status, 201) << c.body;
    EXPECT_EQ(r.json().at("title"), json::value(c.title)) << c.body;
  }
  const std::int64_t id = new_chat(0, "x");
  json::object chat = server_->get(chat_path(id)).json().as_object();
  std::vector<std::string> keys;
  for (auto& kv : chat) keys.emplace_back(kv.key());
  // Comparing vectors checks the order of the members as well as their names, since a Boost.JSON
  // object is walked in the order its members were read.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "project_id", "title", "created_at", "updated_at", "app_version",
                                            "session_id", "rating", "rating_comment", "rating_contact", "rated_at",
                                            "first_question"}));
  EXPECT_EQ(chat.at("project_id"), project_);
  EXPECT_EQ(chat.at("app_version"), json::value(drovale::config::APP_VERSION));
  // The date takes ten characters, as in 2030-01-01, so index 10 is the sign between date and
  // time.
  EXPECT_EQ(chat.at("created_at").as_string()[10], 'T');
  EXPECT_TRUE(chat.at("session_id").is_null());

  // A blank new title is stored as empty text, and the chat comes first in its project.
  const std::int64_t later = new_chat();
  // 1100 ms is more than one second, so the second has surely changed by the time of the rename.
  // Without the wait updated_at could equal created_at, and the chat could tie with others for the
  // first place in the list.
  std::this_thread::sleep_for(1100ms);  // updated_at has whole seconds
  HttpResponse renamed = server_->request("PATCH", chat_path(later), {}, R"({"title": "   "})");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.json().at("title"), "");
  EXPECT_NE(renamed.json().at("updated_at"), renamed.json().at("created_at"));
  json::array listed = server_->get("/api/projects/" + std::to_string(project_) + "/chats").json().as_array();
  EXPECT_EQ(listed.at(0).at("id"), renamed.json().at("id"));

  EXPECT_EQ(server_->del(chat_path(id)).status, 204);
  EXPECT_TRUE(server_->wait_for_log("Chat deleted: id=" + std::to_string(id)));
  // Reading, deleting again and listing messages of a deleted chat must all give the same 404
  // body. The English texts depend on kEn, which sends the language with the request.
  for (auto [method, tail] : {std::pair{"GET", ""}, std::pair{"DELETE", ""}, std::pair{"GET", "/messages"}}) {
    HttpResponse r = server_->request(method, chat_path(id, tail), kEn);
    EXPECT_EQ(r.status, 404) << method << tail;
    EXPECT_EQ(r.body, R"({"detail": {"code": "CHAT_NOT_FOUND", "message": "Chat not found"}})");
  }
  EXPECT_EQ(server_->request("PATCH", chat_path(id), kEn, R"({"title": "a"})").status, 404);
  EXPECT_EQ(server_->get(chat_path(id, "/stream"), kEn).status, 404);
}

// A chat that bears the default title tells its first question (cut to 200 characters), in
// the list and on its own; a named chat and one without questions tell none.
TEST_F(Chats, DefaultTitledChatsTellTheirFirstQuestion) {
  const std::string list = "/api/projects/" + std::to_string(project_) + "/chats";
  const std::int64_t untitled = server_->post(list, "{}").json().at("id").as_int64();
  const std::int64_t named = new_chat(0, "Named");
  const std::int64_t empty = server_->post(list, "{}").json().at("id").as_int64();
  // The prefix is 11 characters and 300 more follow, 311 in all. The expected cut at 200 keeps the
  // prefix and 189 w's; all of it is ASCII, so substr on bytes equals a cut on characters.
  const std::string long_question = "__FAULT__X " + std::string(300, 'w');
  // Questions that begin with __FAULT__ are answered by the server itself, so no reply is queued
  // at the service. The wait after each one matters, because a question to a chat that is still
  // busy is refused.
  ask(untitled, long_question);
  ASSERT_TRUE(wait_idle(untitled));
  ask(untitled, "__FAULT__X second");
  ASSERT_TRUE(wait_idle(untitled));
  ask(named, "__FAULT__X named");
  ASSERT_TRUE(wait_idle(named));
  // Looked up by id, as the shared project's list also holds the chats of other tests.
  std::map<std::int64_t, json::value> told;
  const json::value listed = server_->get(list).json();
  for (const auto& c : listed.as_array()) told[c.at("id").as_int64()] = c.at("first_question");
  EXPECT_EQ(told.at(untitled), json::value(long_question.substr(0, 200)));
  EXPECT_TRUE(told.at(named).is_null());
  EXPECT_TRUE(told.at(empty).is_null());
  // The single-chat route must agree with the list: after the second question it still tells the
  // first.
  EXPECT_EQ(server_->get(chat_path(untitled)).json().at("first_question"), told.at(untitled));
}

TEST_F(Chats, RefusalsOfProjectsAndMalformedRequests) {
  for (auto [method, body] : {std::pair{"GET", ""}, std::pair{"POST", "{}"}}) {
    HttpResponse r = server_->request(method, "/api/projects/999999/chats", kEn, body);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"detail": {"code": "PROJECT_NOT_FOUND", "message": "Project not found"}})");
  }
  // A demonstration project: no new chat, but an existing one can be read, renamed and asked in.
  std::int64_t demo = 0, demo_chat = 0;
  {
    // The rows go straight into the server's database, since the chats route refuses to make a
    // chat in this project, as the 403 below shows. They have to be committed before the server
    // can see them.
    drovale::database::Connection db(server_->db_path());
    demo = db.execute("INSERT INTO projects (name, path, app_version) VALUES ('Demo', '/demo/x', '0.10.1')").last_insert_rowid;
    demo_chat = db.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, 'd', '0.10.1')", {demo}).last_insert_rowid;
    db.commit();
  }
  HttpResponse refused = server_->post("/api/projects/" + std::to_string(demo) + "/chats", "{}", kEn);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json().at("detail").at("code"), "DEMO_PROJECT_READONLY");
  EXPECT_EQ(server_->request("PATCH", chat_path(demo_chat), {}, R"({"title": "b"})").status, 200);
  // The lower-case x comes back as the code X. A simulated outcome runs in the demonstration
  // project's chat as in any other.
  EXPECT_EQ(without_ts(ask(demo_chat, "__FAULT__x")), frame("error", R"({"code": "X", "message": "Simulated X", "context": {}})"));

  // The literal routes win over the single chat; ids and bodies are checked before handlers.
  EXPECT_EQ(server_->get("/api/chats/unrated").status, 200);
  EXPECT_EQ(server_->get("/api/chats/active-investigation").body, R"({"active": null})");
  EXPECT_EQ(server_->get("/api/chats/abc").status, 422);
  // A body without `question`, a number that does not parse and an empty rename are refused with
  // 422 although the chat exists.
  EXPECT_EQ(server_->post(chat_path(demo_chat, "/ask"), R"({"q": 1})").status, 422);
  EXPECT_EQ(server_->get(chat_path(demo_chat, "/stream?skip_steps=x")).status, 422);
  EXPECT_EQ(server_->request("PATCH", chat_path(demo_chat), {}, "{}").status, 422);
  // Busy and stop answer for any id without looking it up.
  EXPECT_EQ(server_->get(chat_path(987654, "/busy")).body, R"({"busy": false})");
  EXPECT_EQ(server_->post(chat_path(987654, "/stop")).body, R"({"status": "stopping"})");
  EXPECT_TRUE(server_->wait_for_log("Stop requested for chat_id=987654"));
}

TEST_F(Chats, ApiDescriptionListsTheRoutes) {
  json::object paths = server_->get("/api/openapi.json").json().at("paths").as_object();
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/api/projects/{project_id}/chats", "get"},  {"/api/projects/{project_id}/chats", "post"},
      {"/api/chats/{chat_id}", "delete"},           {"/api/chats/{chat_id}", "patch"},
      {"/api/chats/{chat_id}/messages", "get"},     {"/api/chats/{chat_id}/ask", "post"},
      {"/api/chats/{chat_id}/stream", "get"},       {"/api/chats/unrated", "get"},
      {"/api/chats/active-investigation", "get"},   {"/api/chats/{chat_id}", "get"},
      {"/api/chats/{chat_id}/rate", "post"},        {"/api/chats/{chat_id}/busy", "get"},
      {"/api/chats/{chat_id}/stop", "post"}};
  // A missing path stops the test at the ASSERT, before at() would throw on it; a missing method
  // is reported and the loop goes on.
  for (const auto& [path, method] : routes) {
    ASSERT_TRUE(paths.contains(path)) << path;
    EXPECT_TRUE(paths.at(path).as_object().contains(method)) << method << " " << path;
  }
  EXPECT_TRUE(json::serialize(paths.at("/api/chats/{chat_id}/ask")).find("text/event-stream") != std::string::npos);
}

// --- the simulated outcomes ---

TEST_F(Chats, SimulatedOutcomes) {
  // The doubled backslashes leave \n as two characters, the way JSON writes a line break. A real
  // one would split the frame's data line.
  const std::string answer =
      "Симулированный ответ: модель «завершила» расследование по лимиту шагов.\\n\\n"
      "В реальном сценарии здесь будет частичный ответ модели.";
  // The simulated final answers differ from each other just in max_steps, so that number is the
  // one thing passed in. It is written without quotes, as a JSON number.
  auto done = [&](std::string_view max_steps) {
    return frame("done", R"({"answer": ")" + answer +
                             R"(", "sources": [], "confidence": "medium", "confidence_reasoning": "Simulated for UI preview", "forced": "max_steps", "max_steps": )" +
                             std::string(max_steps) + R"(, "ts": TS})");
  };
  struct Case {
    std::string question, frames;
    bool final_row;
  };
  // The text after __FAULT__ is a code, trimmed and put in upper case, with an optional colon and
  // a JSON object of extras. " model_steps_exceeded :{"max_steps": 40}" gives a final answer with
  // 40; without extras the number is 75. No code at all means DROVALE_PROTOCOL_ERROR. Extras that
  // are no JSON, or JSON but no object, as in "q:[1, 2]", are passed over, and the frame carries
  // its default message and context.
  for (const Case& c : {
           Case{"__FAULT__", frame("error", R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Simulated DROVALE_PROTOCOL_ERROR", "context": {}})"), false},
           Case{"__FAULT__auth_error", frame("auth_error", R"({"reason": "invalid_signature", "message": "Simulated authentication failure"})"), false},
           Case{R"(__FAULT__AUTH_ERROR:{"reason": "expired", "message": "Ключ устарел"})", frame("auth_error", R"({"reason": "expired", "message": "Ключ устарел"})"), false},
           Case{R"(__FAULT__ model_steps_exceeded :{"max_steps": 40})", done("40"), true},
           Case{"__FAULT__MODEL_STEPS_EXCEEDED", done("75"), true},
           Case{"__FAULT__q:not json", frame("error", R"({"code": "Q", "message": "Simulated Q", "context": {}})"), false},
           Case{"__FAULT__q:[1, 2]", frame("error", R"({"code": "Q", "message": "Simulated Q", "context": {}})"), false},
           Case{R"(__FAULT__vllm_error:{"message": "boom", "context": {"a": 1}})", frame("error", R"({"code": "VLLM_ERROR", "message": "boom", "context": {"a": 1}})"), false},
       }) {
    const std::int64_t chat = new_chat();
    // A stop request has no effect in this mode.
    server_->post(chat_path(chat, "/stop"));
    const auto started = std::chrono::steady_clock::now();
    // The question goes out with blanks around it; the stored content compared below is the bare
    // one, so the trimming is checked too.
    EXPECT_EQ(without_ts(ask(chat, "  " + c.question + " ")), c.frames) << c.question;
    // Just a lower bound is tested: the simulated run has to take a moment, while a slow machine
    // may take as long as it likes.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
    json::array stored = messages(chat);
    // An error leaves the question alone in the chat. The simulated step limit also stores an
    // answer, as it ends in a `done` frame.
    ASSERT_EQ(stored.size(), c.final_row ? 2u : 1u) << c.question;
    EXPECT_EQ(stored[0].at("role"), "user");
    EXPECT_EQ(stored[0].at("content"), json::value(c.question));
    if (c.final_row) {
      EXPECT_EQ(stored[1].at("forced_done"), "max_steps");
      EXPECT_EQ(stored[1].at("sources"), json::array());
      EXPECT_EQ(stored[1].at("confidence"), "medium");
      EXPECT_EQ(stored[1].at("confidence_reasoning"), "Simulated for UI preview");
    }
    EXPECT_FALSE(busy(chat));
    // No session was opened: an answered simulated chat is not waiting for a rating.
    EXPECT_TRUE(server_->get(chat_path(chat)).json().at("session_id").is_null());
  }
  // None of the simulated runs reached the service. The count covers this test alone because SetUp
  // cleared the record.
  EXPECT_EQ(svc_->requests_to(kInv).size(), 0u);
}

// --- the busy rules, re-attaching and stopping ---

std::shared_ptr<std::atomic<bool>> gate() { return std::make_shared<std::atomic<bool>>(false); }

TEST_F(Chats, OneInvestigationAtATime) {
  auto release = gate();
  // The first reply is held until `release` is set, which keeps the run in progress while the
  // refusals are checked. The second waits in the queue for the request that carries the tool
  // result.
  svc_->enqueue(kInv, step_reply("sess-0123456789", "Reading", json::array{tool_call("c1", "Read", {{"file_path", "src/app.py"}})}).held(release));
  svc_->enqueue(kInv, done_reply("Done.", json::array{}, "high"));
  const std::int64_t a = new_chat(0, "First"), b = new_chat();
  // Opened directly rather than with ask_stream, so that a Connection header can be sent along and
  // looked for in the answer.
  HttpStream s = server_->stream("POST", chat_path(a, "/ask"), {{"Connection", "keep-alive"}}, R"({"question": "Why?"})");
  ASSERT_EQ(s.status(), 200);
  EXPECT_EQ(s.header("content-type"), "text/event-stream");
  EXPECT_EQ(s.header("cache-control"), "no-cache");
  EXPECT_EQ(s.header("x-accel-buffering"), "no");
  EXPECT_EQ(s.header("connection"), "keep-alive");
  // Once the service has the request, the run has surely begun and cannot move on, so the checks
  // below do not race with it.
  ASSERT_TRUE(svc_->wait_for_requests(1));
  EXPECT_TRUE(busy(a));
  EXPECT_FALSE(busy(b));

  HttpResponse same = server_->post(chat_path(a, "/ask"), R"({"question": "again"})", kEn);
  // The running chat itself answers CHAT_BUSY, while any other chat gets INVESTIGATION_BUSY with
  // facts about the run that is in the way.
  EXPECT_EQ(same.status, 409);
  EXPECT_EQ(same.body, R"({"detail": {"code": "CHAT_BUSY", "message": "An investigation is already running in this chat"}})");
  HttpResponse other = server_->post(chat_path(b, "/ask"), R"({"question": "other"})", kEn);
  EXPECT_EQ(other.status, 409);
  // The same members appear in the refusal and in the active-investigation answer, so they are
  // built once. step_count is 0 because the first reply is still held.
  const std::string facts = R"("chat_id": )" + std::to_string(a) + R"(, "chat_title": "First", "project_id": )" +
                            std::to_string(project_) + R"(, "project_name": "Proj", "step_count": 0)";
  EXPECT_EQ(other.body, R"({"detail": {"code": "INVESTIGATION_BUSY", "message": "Another investigation is running. )"
                        R"(Wait for it to finish or stop it", )" + facts + "}}");
  EXPECT_EQ(server_->get("/api/chats/active-investigation").body, R"({"active": {)" + facts + "}}");

  release->store(true);
  // The tool call itself makes no frame: the reader sees the step's text and then the answer.
  EXPECT_EQ(without_ts(s.read_all()),
            frame("assistant_step", R"({"content": "Reading"})") +
                frame("done", R"({"answer": "Done.", "sources": [], "confidence": "high", "confidence_reasoning": "", "forced": "", "max_steps": null, "ts": TS})"));
  ASSERT_TRUE(wait_idle(a));
  EXPECT_EQ(server_->get("/api/chats/active-investigation").body, R"({"active": null})");
  HttpResponse gone = server_->get(chat_path(a, "/stream"));
  EXPECT_EQ(gone.status, 404);
  // After its end a run cannot be attached to again; the stream route answers 404 NOT_BUSY though
  // the chat exists.
  EXPECT_EQ(gone.body, R"({"detail": {"code": "NOT_BUSY", "message": "No active investigation for this chat"}})");
  // Refused questions left nothing behind.
  EXPECT_EQ(messages(b).size(), 0u);
  // Chat a holds its question, one row for the reply with the tool call, and the answer.
  EXPECT_EQ(messages(a).size(), 3u);
}

// Two threads ask in the same chat at once. One must get the stream and the other a 409, with one
// request at the service and one question stored.
TEST_F(Chats, TwoQuestionsAtTheSameMomentMakeOneRun) {
  auto release = gate();
  svc_->enqueue(kInv, done_reply("Only one.").held(release));
  const std::int64_t chat = new_chat();
  const std::string body = R"({"question": "same"})";
  // The vector has its full size before the threads start, so the references they hold stay valid.
  // Each thread fills its own slot, and the slots are read after the joins, so no lock is needed.
  std::vector<std::optional<HttpStream>> streams(2);
  std::vector<std::thread> askers;
  for (auto& slot : streams)
    askers.emplace_back([&slot, &body, chat] { slot.emplace(server_->stream("POST", chat_path(chat, "/ask"), {}, body)); });
  for (auto& t : askers) t.join();
  std::vector<int> statuses{streams[0]->status(), streams[1]->status()};
  // Either thread may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  // Released after both statuses are known. Earlier, the first run could end before the second
  // question arrived, and both would be accepted.
  release->store(true);
  for (auto& st : streams) st->read_all();
  ASSERT_TRUE(wait_idle(chat));
  EXPECT_EQ(svc_->requests_to(kInv).size(), 1u);
  EXPECT_EQ(messages(chat).size(), 2u);
}

TEST_F(Chats, StopDuringTheNewSessionDiscardsItsAnswer) {
  auto release = gate();
  // The held reply opens the session and brings the final answer at once. The stop arrives in
  // between, so the answer has to be dropped, yet the session id is still kept with the chat.
  svc_->enqueue(kInv, FakeReply::json(json::object{{"session_id", "sess-stop"},
                                                   {"done", json::object{{"answer", "late"}, {"confidence", "high"}}}})
                          .held(release));
  const std::int64_t chat = new_chat();
  HttpStream s = ask_stream(chat, "q");
  ASSERT_TRUE(svc_->wait_for_requests(1));
  // The stop answers without waiting for the run to end: the service's reply is still held at this
  // moment.
  EXPECT_EQ(server_->post(chat_path(chat, "/stop")).body, R"({"status": "stopping"})");
  release->store(true);
  EXPECT_EQ(s.read_all(), frame("stopped", "{}"));
  ASSERT_TRUE(wait_idle(chat));
  // The question stays, and neither the late answer nor an empty row is stored after it.
  EXPECT_EQ(rows(chat), (std::vector<std::string>{R"(["user","q",null])"}));
  EXPECT_EQ(server_->get(chat_path(chat)).json().at("session_id"), "sess-stop");
  // A stop of an idle chat does not stop its next run.
  server_->post(chat_path(chat, "/stop"));
  svc_->enqueue(kInv, done_reply("fine"));
  // The stop sent to the idle chat must not linger as a flag that would end this run; `done` shows
  // it was answered normally.
  EXPECT_NE(ask(chat, "again").find("event: done"), std::string::npos);
}

// A question without an answer keeps how its run ended, stored before the run's last frame
// reaches a reader; an answered question has no such record.
TEST_F(Chats, QuestionsKeepHowTheirRunEnded) {
  struct Case {
    std::string question;
    std::vector<FakeReply> replies;
    std::string outcome;  // of the question, as the messages route gives it
  };
  // The text "x" ends up inside 100 arrays. The expected record of this case holds the event, code
  // and message without the context, so the depth must not get in the way of storing it.
  json::value deep = "x";  // a service error's context as deep as a reply may be
  for (int i = 0; i < 100; ++i) deep = json::array{deep};
  // The record is null where the run gave an answer, and that includes the simulated step limit.
  // In the crash case the code is null, because that error frame has a message but no code; an
  // auth_error keeps its reason in the place of the code.
  const std::vector<Case> cases = {
      {"__FAULT__DROVALE_TIMEOUT", {}, R"({"event":"error","code":"DROVALE_TIMEOUT","message":"Simulated DROVALE_TIMEOUT"})"},
      {"__FAULT__auth_error", {}, R"({"event":"auth_error","code":"invalid_signature","message":"Simulated authentication failure"})"},
      {"__FAULT__MODEL_STEPS_EXCEEDED", {}, "null"},
      {"service error", {FakeReply::json(json::parse(R"({"detail": {"code": "QUOTA", "message": "Too many"}})"), 400)},
       R"({"event":"error","code":"QUOTA","message":"Too many"})"},
      {"deep service error",
       {FakeReply::json(json::object{{"detail", json::object{{"code", "DEEP"}, {"message", "m"}, {"context", json::object{{"d", deep}}}}}}, 400)},
       R"({"event":"error","code":"DEEP","message":"m"})"},
      {"crash", {FakeReply::json(json::array{})}, R"({"event":"error","code":null,"message":"reply is not an object"})"},
      {"answered", {done_reply("fine")}, "null"},
  };
  for (const Case& c : cases) {
    // The simulated cases have no replies, so nothing is queued for them and the service is not
    // asked.
    for (const FakeReply& r : c.replies) svc_->enqueue(kInv, r);
    const std::int64_t chat = new_chat();
    ask(chat, c.question);
    // Read at once: the record is stored before the last frame is handed out.
    EXPECT_EQ(json::serialize(messages(chat).at(0).at("outcome")), c.outcome) << c.question;
  }

  auto release = gate();
  svc_->enqueue(kInv, done_reply("late").held(release));
  const std::int64_t chat = new_chat();
  HttpStream s = ask_stream(chat, "stop me");
  ASSERT_TRUE(svc_->wait_for_requests(1));
  server_->post(chat_path(chat, "/stop"));
  release->store(true);
  EXPECT_EQ(s.read_all(), frame("stopped", "{}"));
  // A stopped run is recorded too, with neither code nor message.
  EXPECT_EQ(json::serialize(messages(chat).at(0).at("outcome")), R"({"event":"stopped","code":null,"message":null})");
}

TEST_F(Chats, ReattachSkipsTheStepsAlreadyShown) {
  auto release = gate();
  // Makes one Tree call under the given id, so that the three steps carry different call ids.
  auto read = [](std::string_view id) { return json::array{tool_call(id, "Tree", {{"path", "."}})}; };
  svc_->enqueue(kInv, step_reply("s", "one", read("1")));
  svc_->enqueue(kInv, step_reply("s", "two", read("2")));
  svc_->enqueue(kInv, step_reply("s", "three", read("3")));
  // The answer quotes a step's event line: only a frame's own event name makes it a step.
  svc_->enqueue(kInv, done_reply("end after event: assistant_step").held(release));
  const std::int64_t chat = new_chat();
  HttpStream first = ask_stream(chat, "q");
  // The fourth request goes out after the third step's tool has run, so by now all three steps
  // belong to the run and the answer is held.
  ASSERT_TRUE(svc_->wait_for_requests(4));
  first.close();  // the browser went away: the run goes on
  // The readers attach while the answer is held, since a finished run would give them a 404.
  // Skipping 2 of the 3 steps leaves "three" and the answer, skipping 9 leaves the answer alone,
  // and without the parameter everything is replayed from the start.
  HttpStream again = server_->stream("GET", chat_path(chat, "/stream?skip_steps=2"));
  ASSERT_EQ(again.status(), 200);
  HttpStream whole = server_->stream("GET", chat_path(chat, "/stream"));
  HttpStream beyond = server_->stream("GET", chat_path(chat, "/stream?skip_steps=9"));
  release->store(true);
  const std::string done = R"({"answer": "end after event: assistant_step", "sources": [], "confidence": "high", "confidence_reasoning": "", "forced": "", "max_steps": null, "ts": TS})";
  EXPECT_EQ(without_ts(again.read_all()), frame("assistant_step", R"({"content": "three"})") + frame("done", done));
  EXPECT_EQ(without_ts(beyond.read_all()), frame("done", done));
  EXPECT_EQ(without_ts(whole.read_all()), frame("assistant_step", R"({"content": "one"})") +
                                              frame("assistant_step", R"({"content": "two"})") +
                                              frame("assistant_step", R"({"content": "three"})") + frame("done", done));
  ASSERT_TRUE(wait_idle(chat));
  // The question, three step rows and the answer: the run stored everything although its first
  // reader had gone.
  EXPECT_EQ(messages(chat).size(), 5u);
}

// --- ratings ---

TEST_F(Chats, RatingIsStoredAndForwardedSigned) {
  const std::int64_t chat = new_chat();
  // These ratings go to a chat that does not exist and still get a 400, so the range is checked
  // before the chat is looked up. The valid 3 that follows gets the 404.
  for (int bad : {0, 6}) {
    HttpResponse r = server_->post(chat_path(999999, "/rate"), R"({"rating": )" + std::to_string(bad) + "}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"detail": {"code": "INVALID_RATING", "message": "Rating must be 1–5"}})");
  }
  EXPECT_EQ(server_->post(chat_path(999999, "/rate"), R"({"rating": 3})").status, 404);
  // No session yet: stored, nothing forwarded.
  HttpResponse plain = server_->post(chat_path(chat, "/rate"), R"({"rating": 2})");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.json().at("rating"), 2);
  // A comment that was not sent comes back as empty text, not as null.
  EXPECT_EQ(plain.json().at("rating_comment"), "");
  EXPECT_EQ(svc_->requests_to("/inv/rate").size(), 0u);

  // Rate whatever earlier tests left waiting, so that only this test's chat is offered.
  for (int i = 0; i < 50; ++i) {
    // null means that no chat is waiting. The loop has a bound of 50, so a route that went on
    // offering the same chat would fail the test further down instead of hanging it.
    json::value waiting = server_->get("/api/chats/unrated").json();
    if (waiting.is_null()) break;
    server_->post(chat_path(waiting.at("id").as_int64(), "/rate"), R"({"rating": 1})");
  }
  // Rating the leftovers may have forwarded some of them, and those requests must not count among
  // this test's own.
  svc_->clear_requests();
  auto keys = drovale::testing::TestKeyPair::generate();
  // The key has to be in the settings before the question is asked, because the question's
  // signature is checked as well as the rating's.
  ASSERT_EQ(server_->put("/api/settings", json::serialize(json::object{{"client_id", "cid-1"}, {"client_private_key", keys.private_b64}})).status, 200);
  svc_->enqueue(kInv, FakeReply::json(json::object{{"session_id", "sess-rated"}, {"done", json::object{{"answer", "ok"}}}}));
  const std::int64_t answered = new_chat();
  ask(answered, "q");
  ASSERT_TRUE(wait_idle(answered));
  // The chat has a session and an answer but no rating, which makes it the one on offer.
  EXPECT_EQ(server_->get("/api/chats/unrated").json().at("id"), answered);
  HttpResponse rated = server_->post(chat_path(answered, "/rate"), R"({"rating": 5, "comment": "Отлично", "contact": "me@x"})");
  ASSERT_EQ(rated.status, 200);
  EXPECT_EQ(rated.json().at("rating_contact"), "me@x");
  EXPECT_FALSE(rated.json().at("rated_at").is_null());
  auto forwarded = svc_->requests_to("/inv/rate");
  ASSERT_EQ(forwarded.size(), 1u);
  // The service is told its own session id, not the local chat's number. The body is compared byte
  // for byte, with the Cyrillic text unescaped.
  EXPECT_EQ(forwarded[0].body, R"({"session_id": "sess-rated", "rating": 5, "comment": "Отлично", "contact": "me@x"})");
  EXPECT_TRUE(drovale::testing::verify_signature(forwarded[0], keys.public_raw));
  EXPECT_EQ(forwarded[0].header("X-Client-ID"), "cid-1");
  // The signed question went out the same way.
  EXPECT_TRUE(drovale::testing::verify_signature(svc_->requests_to(kInv).at(0), keys.public_raw));
  // A rated chat is not offered again.
  EXPECT_TRUE(server_->get("/api/chats/unrated").json().is_null());
  // A forward that fails is only logged.
  svc_->enqueue("/inv/rate", FakeReply::close());
  // The dropped connection at the service does not reach the user: the rating still answers 200,
  // and the log tells of the failure.
  EXPECT_EQ(server_->post(chat_path(answered, "/rate"), R"({"rating": 4})").status, 200);
  EXPECT_TRUE(server_->wait_for_log("Failed to forward rating to server: "));
  // The server is shared, so the credentials are emptied again; WholeInvestigation expects its
  // requests to go out without a signature.
  ASSERT_EQ(server_->put("/api/settings", R"({"client_id": "", "client_private_key": ""})").status, 200);
}

// --- whole investigations ---

std::size_t count_of(std::string_view text, std::string_view what) {
  // The search goes on one place after each match, so overlapping matches count as well: "aa" is
  // found twice in "aaa". "event: " cannot overlap itself, so for the frames the result is the
  // number of events.
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Chats, WholeInvestigation) {
  const std::string abs_file = project_path() + "/src/app.py";
  // Earlier tests wrote similar lines to the same log, so just the text after this length is
  // searched later.
  const std::size_t log_before = server_->log_text().size();
  // One good call and three odd ones: no id and an unknown tool, arguments that are no JSON, and
  // arguments that are JSON but no object. The run has to answer all four and go on.
  json::array first_calls{
      tool_call("c1", "Read", {{"file_path", "src/app.py"}}),
      json::object{{"name", "Nope"}, {"arguments", R"({"path": "x"})"}},  // no id, unknown tool, text arguments
      tool_call("c3", "SearchFiles", "not json"),
      tool_call("c4", "Tree", "[1]"),
  };
  svc_->enqueue(kInv, step_reply("sess-abcdefghij", "Смотрю код", first_calls));
  // Neither session id nor text in this reply: the run keeps the session it has, sends no step
  // frame, and stores a row with null content. Its call names the same file by its absolute path.
  svc_->enqueue(kInv, FakeReply::json(json::object{{"content", ""}, {"tool_calls", json::array{tool_call("c5", "Read", {{"file_path", abs_file}})}}}));
  svc_->enqueue(kInv, FakeReply::json(json::object{
                          {"done", json::object{{"answer", "Ответ"},
                                                {"sources", json::array{json::object{{"file", "src/app.py"}, {"lines", "1-2"}, {"note", "é😀"}}}},
                                                {"confidence", "high"},
                                                {"confidence_reasoning", "read it"},
                                                {"forced", "max_steps"},
                                                {"max_steps", 40}}}}));
  const std::int64_t chat = new_chat();
  // Three replies give two frames, as the second one had no text to show.
  EXPECT_EQ(without_ts(ask(chat, "Как это работает?")),
            frame("assistant_step", R"({"content": "Смотрю код"})") +
                frame("done", R"({"answer": "Ответ", "sources": [{"file": "src/app.py", "lines": "1-2", "note": "é😀"}], )"
                              R"("confidence": "high", "confidence_reasoning": "read it", "forced": "max_steps", "max_steps": 40, "ts": TS})"));

  auto sent = svc_->requests_to(kInv);
  ASSERT_EQ(sent.size(), 3u);
  // The first request names the project by its name and carries no path.
  EXPECT_EQ(sent[0].body, R"({"role": "user", "content": "Как это работает?", "project": "Proj"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("X-Signature"));
  const std::string& continuation = sent[1].body;
  // The head is compared as text, so the order of the members counts, and the result must come
  // back under its call's id.
  EXPECT_TRUE(continuation.starts_with(
      R"({"session_id": "sess-abcdefghij", "tool_results": [{"tool_call_id": "c1", "name": "Read", "content": ")"))
      << continuation;
  // The tool results are sent without the project folder's absolute path in front of the file
  // names.
  EXPECT_EQ(continuation.find(project_path() + "/"), std::string::npos) << "the project folder reached the service";
  json::array results = json::parse(continuation).at("tool_results").as_array();
  // One result per call, in the order of the calls, the failed ones included.
  ASSERT_EQ(results.size(), 4u);
  // The backslash from the file arrives as a slash, which is why the text looked for differs from
  // the one written in SetUpTestSuite.
  EXPECT_NE(results[0].at("content").as_string().find("print('a/nb')"), std::string::npos) << results[0];
  // A call without an id is answered with an empty one, and the unknown tool gives an error text
  // for the model instead of ending the run.
  EXPECT_EQ(results[1], (json::object{{"tool_call_id", ""}, {"name", "Nope"}, {"content", "Error: Unknown tool: Nope"}}));
  EXPECT_EQ(results[2].at("tool_call_id"), "c3");
  EXPECT_EQ(results[3], (json::object{{"tool_call_id", "c4"}, {"name", "Tree"}, {"content", "Error: ArgumentsNotObject"}}));
  json::array second = json::parse(sent[2].body).at("tool_results").as_array();
  // The file's second line shows that the absolute path led to the same file as the relative one.
  EXPECT_NE(second.at(0).at("content").as_string().find("x = 1"), std::string::npos);
  EXPECT_EQ(svc_->repeated_requests(), 0u);

  // The question, one interim row per reply with tool calls, the final answer.
  json::array stored = messages(chat);
  ASSERT_EQ(stored.size(), 4u);
  // The empty text of the second reply is stored as null, not as "". Interim rows have no
  // confidence; the final one has.
  EXPECT_EQ(rows(chat), (std::vector<std::string>{R"(["user","Как это работает?",null])", R"(["assistant","Смотрю код",null])",
                                                  R"(["assistant",null,null])", R"(["assistant","Ответ","high"])"}));
  EXPECT_EQ(stored[3].at("sources"), json::parse(R"([{"file": "src/app.py", "lines": "1-2", "note": "é😀"}])"));
  EXPECT_EQ(stored[3].at("forced_done"), "max_steps");
  EXPECT_EQ(stored[3].at("confidence_reasoning"), "read it");
  EXPECT_TRUE(stored[1].at("forced_done").is_null());
  {
    drovale::database::Connection db(server_->db_path());
    auto raw = db.query_one("SELECT sources FROM messages WHERE id = ?", {stored[3].at("id").as_int64()});
    EXPECT_EQ((*raw)["sources"].as_text(), R"([{"file": "src/app.py", "lines": "1-2", "note": "\u00e9\ud83d\ude00"}])");
  }
  EXPECT_EQ(server_->get(chat_path(chat)).json().at("session_id"), "sess-abcdefghij");
  EXPECT_FALSE(busy(chat));

  EXPECT_TRUE(server_->wait_for_log("Tool: tool=SearchFiles elapsed="));  // written by the log's own thread
  const std::string log = server_->log_text().substr(log_before);
  // The session id is logged cut to 8 characters: "sess-abcdefghij" becomes "sess-abc". The line
  // break in the expected text proves that nothing follows it.
  for (std::string line : {"INFO     backend.modules.ai.drovale_loop  Drovale session start: chat_id=" + std::to_string(chat) +
                               " project=Proj server=" + svc_->url("/inv"),
                           std::string("Drovale session_id=sess-abc\n"), std::string("Tool: tool=Read elapsed="),
                           std::string("Tool: tool=Nope elapsed="), std::string("Tool: tool=SearchFiles elapsed=")})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Arguments that are no object are refused before the tool starts, so Tree leaves no timing
  // line. SearchFiles, whose arguments were no JSON, does leave one.
  EXPECT_EQ(log.find("tool=Tree"), std::string::npos);
}

// Each case queues the replies of one run and names the stream it must give, the rows left in the
// chat and, through the number of replies, the requests sent. All cases share one server, so a run
// that left it busy would break the next case.
TEST_F(Chats, EveryFailureIsAFrame) {
  const std::string base = svc_->url("/inv");
  // An open beginning: a case adds the exception's name, the HTTP status and the closing braces.
  // The address is part of it because the frame names the service it spoke to.
  const std::string context = R"("context": {"server_url": ")" + base + R"(", "exc_type": )";
  json::object twelve;
  // Members k0 to k11, two more than the frame lists: the expected keys stop at k9.
  for (int i = 0; i < 12; ++i) twelve["k" + std::to_string(i)] = i;
  // Put in front of a failure, this reply moves it to the second request, so the stream has a step
  // frame first and the chat one more row.
  const FakeReply step = step_reply("sess-f", "step", json::array{tool_call("t", "Tree", {{"path", "."}})});
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    // `prefix` is for messages that end in text this test does not fix, such as the reason a
    // parser or a connection gives.
    std::string frames;   // the whole stream, or its beginning when `prefix`
    bool prefix;
    std::size_t rows;
  };
  // These show what wins when a reply could be read in two ways. `done` comes before everything
  // else: with calls and a detail beside it, it is still the answer, even with null as its text,
  // and a missing confidence becomes "low". A detail object with a code comes before the calls,
  // and its message 5 is turned into the text "5". A detail that is plain text counts as not
  // understood. A call without a name fails after the reply's text was shown and stored, hence two
  // rows.
  const std::vector<Case> cases = {
      {"auth refused", {FakeReply::json(json::parse(R"({"detail": {"code": "AUTH_ERROR"}})"), 401)},
       frame("auth_error", R"({"reason": "unknown", "message": "Authentication failed"})"), false, 1},
      {"auth refused later", {step, FakeReply::json(json::parse(R"({"detail": {"code": "AUTH_ERROR", "message": "Old key", "context": {"reason": "expired"}}})"), 403)},
       frame("assistant_step", R"({"content": "step"})") + frame("auth_error", R"({"reason": "expired", "message": "Old key"})"), false, 2},
      {"service error", {FakeReply::json(json::parse(R"({"detail": {"code": "QUOTA", "message": "Too many", "context": "x"}})"), 400)},
       frame("error", R"({"code": "QUOTA", "message": "Too many", "context": {}})"), false, 1},
      {"5xx", {FakeReply::text("bad gateway", 502)},
       frame("error", R"({"code": "VLLM_ERROR", "message": "Upstream returned HTTP 502", )" + context + R"("StatusFailure", "http_status": 502}})"), false, 1},
      {"4xx without detail", {FakeReply::json(json::parse(R"({"detail": [1]})"), 422)},
       frame("error", R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Upstream returned unexpected HTTP 422", )" + context + R"("StatusFailure", "http_status": 422}})"), false, 1},
      {"not JSON", {FakeReply::text("<html>")},
       "event: error\ndata: {\"code\": \"DROVALE_PROTOCOL_ERROR\", \"message\": \"BodyNotJson: ", true, 1},
      {"truncated JSON", {step, FakeReply::text(R"({"tool_calls": [)", 200, "application/json")},
       frame("assistant_step", R"({"content": "step"})") + "event: error\ndata: {\"code\": \"DROVALE_PROTOCOL_ERROR\", \"message\": \"BodyNotJson: ", true, 2},
      {"connection dropped", {FakeReply::close()},
       "event: error\ndata: {\"code\": \"DROVALE_PROTOCOL_ERROR\", \"message\": \"ConnectionBroken: ", true, 1},
      {"empty object", {FakeReply::json(json::object{})},
       frame("error", R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Upstream returned a response the client doesn't understand", "context": {"keys": []}})"), false, 1},
      {"twelve members", {FakeReply::json(twelve)},
       frame("error", R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Upstream returned a response the client doesn't understand", "context": {"keys": ["k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"]}})"), false, 1},
      {"detail beside tool calls", {FakeReply::json(json::parse(R"({"detail": {"code": "X", "message": 5}, "tool_calls": [{"name": "Tree"}]})"))},
       frame("error", R"({"code": "X", "message": "5", "context": {}})"), false, 1},
      {"detail as text", {FakeReply::json(json::parse(R"({"detail": "nope"})"))},
       frame("error", R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Upstream returned a response the client doesn't understand", "context": {"keys": ["detail"]}})"), false, 1},
      {"no tool calls", {FakeReply::json(json::parse(R"({"session_id": "s-empty", "content": "hm", "tool_calls": []})"))},
       frame("error", R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Server response has no tool_calls", "context": {}})"), false, 1},
      {"call without name", {FakeReply::json(json::parse(R"({"content": "c", "tool_calls": [{"id": "a"}]})"))},
       frame("assistant_step", R"({"content": "c"})") + "event: error\ndata: {\"message\": \"", true, 2},
      {"reply not an object", {FakeReply::json(json::array{1, 2})}, "event: error\ndata: {\"message\": \"", true, 1},
      {"unknown confidence", {FakeReply::json(json::parse(R"({"done": {"answer": "x", "confidence": "certain"}})"))},
       "event: error\ndata: {\"message\": \"", true, 1},
      {"done beside tool calls", {FakeReply::json(json::parse(R"({"done": {"answer": null}, "tool_calls": [{"name": "Tree"}], "detail": {"code": "X"}})"))},
       frame("done", R"({"answer": null, "sources": [], "confidence": "low", "confidence_reasoning": "", "forced": "", "max_steps": null, "ts": TS})"), false, 2},
  };
  for (const Case& c : cases) {
    // Cleared per case, as the requests counted at the end must belong to this run alone.
    svc_->clear_requests();
    for (const FakeReply& r : c.replies) svc_->enqueue(kInv, r);
    const std::int64_t chat = new_chat();
    const std::string frames = without_ts(ask(chat, "q"));
    if (c.prefix) {
      EXPECT_TRUE(frames.starts_with(c.frames)) << c.name << "\n" << frames;
      // The beginning matched; the equal number of events shows that no further frame follows the
      // error.
      EXPECT_EQ(count_of(frames, "event: "), count_of(c.frames, "event: ")) << c.name << "\n" << frames;
      // The last frame is whole, with its closing brace and the blank line, even where its message
      // is not compared.
      EXPECT_TRUE(frames.ends_with("}\n\n")) << c.name;
    } else {
      EXPECT_EQ(frames, c.frames) << c.name;
    }
    ASSERT_TRUE(wait_idle(chat)) << c.name;
    EXPECT_EQ(messages(chat).size(), c.rows) << c.name;
    // As many requests as replies: a failed request is not repeated, and a call that sits beside a
    // detail or a `done` leads to no further request.
    EXPECT_EQ(svc_->requests_to(kInv).size(), c.replies.size()) << c.name << ": a request was sent again or a tool ran";
  }
  // wait_for_log is used because the log is written by a thread of its own and may lag behind the
  // frames. The words in brackets tell whether the first request failed or a later one.
  EXPECT_TRUE(server_->wait_for_log("Drovale loop crashed: "));
  EXPECT_TRUE(server_->wait_for_log("Drovale auth error (continuation): reason=expired"));
  EXPECT_TRUE(server_->wait_for_log("Drovale server error (new session): code=QUOTA"));
  EXPECT_TRUE(server_->wait_for_log("Drovale transport error (new session): "));
  EXPECT_TRUE(server_->wait_for_log("Drovale server returned no tool_calls for session=s-empty"));
  EXPECT_TRUE(server_->wait_for_log("Drovale protocol error: {"));
}

// Replies may nest far deeper than a JSON reader's usual 32 levels; what the run accepted must
// read back the same, not as null.
TEST_F(Chats, DeeplyNestedValuesReadBackAsStored) {
  json::value deep = "x";
  for (int i = 0; i < 100; ++i) deep = json::array{deep};
  // The deep value sits inside a source, the part of the answer that is stored as JSON and parsed
  // again when the messages are read.
  const json::array sources{json::object{{"file", "src/app.py"}, {"n", deep}}};
  svc_->enqueue(kInv, FakeReply::json(json::object{{"session_id", "s-deep"}, {"done", json::object{{"answer", "deep"}, {"sources", sources}}}}));
  const std::int64_t chat = new_chat();
  EXPECT_NE(ask(chat, "q").find("event: done"), std::string::npos);
  ASSERT_TRUE(wait_idle(chat));
  // The test's own parser needs the higher limit as well. The list, the message, its sources and
  // the source add four levels to the 100, so the body is 104 deep.
  json::parse_options deep_enough;
  deep_enough.max_depth = 1024;
  const json::value stored = json::parse(server_->get(chat_path(chat, "/messages")).body, {}, deep_enough);
  EXPECT_EQ(stored.at(1).at("sources"), sources);

  // The extras of a simulated outcome are read as deep as a reply.
  const std::string context = "{\"d\": " + json::serialize(deep) + "}";  // as the frames write it
  // Nested arrays of one element have no commas or colons, so Boost.JSON and the server write them
  // alike. Just the outer {"d": ...} needs its blank, and that part is written by hand.
  EXPECT_EQ(without_ts(ask(new_chat(), "__FAULT__x:{\"context\": " + context + "}")),
            frame("error", R"({"code": "X", "message": "Simulated X", "context": )" + context + "}"));
}

// Runs twice: first the chat itself is deleted under a running investigation, then a whole project
// with its chat. In both rounds the run ends with an error frame when it next tries to store a
// row.
TEST_F(Chats, DeletingTheChatOrItsProjectEndsItsRunAtTheNextStore) {
  fs::create_directories(*root_ / "other");
  for (bool whole_project : {false, true}) {
    svc_->clear_requests();
    auto release = gate();
    // Held, so that the deletion falls between the request and the first row the run wants to
    // store.
    svc_->enqueue(kInv, step_reply("sess-del", "looking", json::array{tool_call("a", "Tree", {{"path", "."}})}).held(release));
    std::int64_t project = project_;
    // The second round deletes a project of its own, because the shared one is needed by the other
    // tests.
    if (whole_project) {
      project = server_->post("/api/projects", json::serialize(json::object{{"name", "Other"}, {"path", (*root_ / "other").string()}}))
                    .json().at("id").as_int64();
    }
    const std::int64_t chat = new_chat(project);
    HttpStream s = ask_stream(chat, "q");
    ASSERT_TRUE(svc_->wait_for_requests(1));
    const std::string target = whole_project ? "/api/projects/" + std::to_string(project) : chat_path(chat);
    // The deletion does not wait for the run and is not refused because of it.
    EXPECT_EQ(server_->del(target).status, 204);
    release->store(true);
    const std::string frames = s.read_all();
    // The step's frame goes out before its row is stored, so the reader still sees "looking" and
    // then the error.
    EXPECT_TRUE(frames.starts_with(frame("assistant_step", R"({"content": "looking"})") + "event: error\ndata: {\"message\": \""))
        << frames;
    // The insert fails on the foreign key, since the chat its row points to is gone. That
    // constraint is what keeps the run from leaving messages without a chat.
    EXPECT_NE(frames.find("FOREIGN KEY"), std::string::npos) << frames;
    ASSERT_TRUE(wait_idle(chat));
    drovale::database::Connection db(server_->db_path());
    // Neither the question stored before the deletion nor a later row may remain, and the chat
    // must not come back.
    EXPECT_EQ(db.query_one("SELECT count(*) AS n FROM messages WHERE chat_id = ?", {chat}).value()["n"].as_int(), 0);
    EXPECT_EQ(db.query_one("SELECT count(*) AS n FROM chats WHERE id = ?", {chat}).value()["n"].as_int(), 0);
    // The run ended at the failed store, so no tool result was sent on.
    EXPECT_EQ(svc_->requests_to(kInv).size(), 1u);
  }
}

TEST_F(Chats, TwentyReadersSeeEveryFrameOnceInOrder) {
  auto release = gate();
  for (int i = 1; i <= 5; ++i)
    svc_->enqueue(kInv, step_reply("s", "step " + std::to_string(i), json::array{tool_call("t", "Tree", {{"path", "src"}})}));
  // Held until the readers are attached; without that the run could end first and they would be
  // turned away.
  svc_->enqueue(kInv, done_reply("all read").held(release));
  const std::int64_t chat = new_chat();
  HttpStream asker = ask_stream(chat, "q");
  // Five steps and the request for the answer make six, so the steps are all past when the readers
  // come. They have to get them replayed and then the answer live.
  ASSERT_TRUE(svc_->wait_for_requests(6));
  std::vector<HttpStream> readers;
  for (int i = 0; i < 20; ++i) readers.push_back(server_->stream("GET", chat_path(chat, "/stream")));
  release->store(true);
  std::string expected;
  for (int i = 1; i <= 5; ++i) expected += frame("assistant_step", R"({"content": "step )" + std::to_string(i) + R"("})");
  expected += frame("done", R"({"answer": "all read", "sources": [], "confidence": "high", "confidence_reasoning": "", "forced": "", "max_steps": null, "ts": TS})");
  const std::string asked = asker.read_all();
  // The asker's stream is checked against the expected text first; the raw bytes then serve as the
  // measure for the 20 readers.
  EXPECT_EQ(without_ts(asked), expected);
  for (auto& r : readers) {
    ASSERT_EQ(r.status(), 200);
    EXPECT_EQ(r.read_all(), asked);  // the very same bytes, time stamp included
  }
}

TEST_F(Chats, SignedRunAgainstAStrictService) {
  // A service of its own, which demands signatures; the shared one keeps taking unsigned requests
  // for the other tests.
  FakeService strict;
  auto keys = drovale::testing::TestKeyPair::generate();
  strict.require_signatures("cid-strict", keys.public_raw);
  // Puts address, client id and key in one request and gives back the status, so each change can
  // be asserted.
  auto settings = [&](std::string url, std::string id, std::string key) {
    return server_->put("/api/settings", json::serialize(json::object{{"drovale_server_url", url}, {"client_id", id}, {"client_private_key", key}})).status;
  };
  ASSERT_EQ(settings(strict.url("/inv"), "cid-strict", keys.private_b64), 200);
  // Two steps with empty text make the run send two continuations, so signatures are checked on
  // later requests and not just on the first.
  strict.enqueue(kInv, step_reply("sess-strict", "", json::array{tool_call("a", "Tree", {{"path", "."}})}));
  strict.enqueue(kInv, step_reply("sess-strict", "", json::array{tool_call("b", "Tree", {{"path", "."}})}));
  strict.enqueue(kInv, done_reply("signed", json::array{}, "low"));
  const std::int64_t chat = new_chat();
  EXPECT_NE(ask(chat, "Вопрос").find("event: done"), std::string::npos);
  EXPECT_EQ(server_->post(chat_path(chat, "/rate"), R"({"rating": 4})").status, 200);
  auto sent = strict.requests();
  // The question, two continuations and the rating.
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& r : sent) {
    EXPECT_TRUE(drovale::testing::verify_signature(r, keys.public_raw)) << r.target;
    EXPECT_EQ(r.copies_before, 0u);
  }
  EXPECT_EQ(sent[3].target, "/inv/rate");
  // The private key must not show up in the log after a run that used it.
  EXPECT_FALSE(server_->log_text().find(keys.private_b64) != std::string::npos);

  // Another key: the service refuses it, and the run ends with its reason.
  ASSERT_EQ(settings(strict.url("/inv"), "cid-strict", drovale::testing::TestKeyPair::generate().private_b64), 200);
  // The client id stays the same and the key is a new one, so the signature no longer fits the
  // public key the service knows. The service's reason goes through to the frame.
  EXPECT_EQ(ask(new_chat(), "q"), frame("auth_error", R"({"reason": "invalid_signature", "message": "Signature refused: invalid_signature"})"));
  // The strict service ends with this test, so the shared server has to be pointed back at the
  // suite's own, without credentials.
  ASSERT_EQ(settings(svc_->url("/inv"), "", ""), 200);
}

TEST_F(Chats, RepliesThatBreakTheExchange) {
  FakeReply cut;  // a reply whose connection is reset in the middle of its body
  // The header promises 4000 bytes and 16 follow before the connection ends. A reader that took
  // what it got would see broken JSON; the expected BadReply shows that the short body itself is
  // noticed.
  cut.interim = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"tool_calls\": [";
  cut.close_without_answer = true;
  // Nine MiB of blanks after a small object. Blanks at the end are allowed in JSON, so the body
  // would parse, and its size is the one thing left to refuse it for.
  const std::string huge(9u * 1024u * 1024u, ' ');
  struct Case {
    std::string name;
    FakeReply reply;
    std::string message_head;
  };
  for (const Case& c : {Case{"reset mid-body", cut, "BadReply: "},
                        Case{"larger than any reply", FakeReply::text("{\"a\": 1}" + huge, 200, "application/json"), "ReplyTooLarge: "}}) {
    svc_->clear_requests();
    svc_->enqueue(kInv, c.reply);
    const std::int64_t chat = new_chat();
    const std::string frames = ask(chat, "q");
    EXPECT_TRUE(frames.starts_with("event: error\ndata: {\"code\": \"DROVALE_PROTOCOL_ERROR\", \"message\": \"" + c.message_head))
        << c.name << "\n" << frames.substr(0, 300);
    ASSERT_TRUE(wait_idle(chat));
    EXPECT_EQ(rows(chat), (std::vector<std::string>{R"(["user","q",null])"})) << c.name;
    // A broken exchange is not tried again.
    EXPECT_EQ(svc_->requests_to(kInv).size(), 1u) << c.name;
  }
}

// A number past a double's range (read as infinity) has no JSON form: a reply holding one ends the
// run with the protocol-error frame, and nothing of it is stored or sent on.
TEST_F(Chats, NonFiniteNumbersInAReplyEndTheRun) {
  // One number past the range in each place a value could leave through: the stored sources, the
  // arguments passed to a tool, and the context of an error frame.
  const std::pair<std::string, FakeReply> cases[] = {
      {"sources of the final answer",
       FakeReply::text(R"({"session_id": "s", "done": {"answer": "a", "sources": [1e999], "confidence": "high"}})", 200,
                       "application/json")},
      {"a tool call's arguments",
       FakeReply::text(R"({"session_id": "s", "content": "c", "tool_calls": [{"id": "1", "name": "Tree", "arguments": {"depth": -1e999}}]})",
                       200, "application/json")},
      {"a refusal's context",
       FakeReply::text(R"({"detail": {"code": "QUOTA", "message": "m", "context": {"limit": 1e999}}})", 429,
                       "application/json")},
  };
  for (const auto& [name, reply] : cases) {
    svc_->enqueue(kInv, reply);
    const std::int64_t chat = new_chat();
    const std::string frames = ask(chat, "q");
    // The stream has to begin with the error. The call's reply has the text "c", but no step frame
    // comes before it, and the refusal with status 429 gives the protocol error instead of its own
    // QUOTA.
    EXPECT_TRUE(frames.starts_with("event: error\ndata: {\"code\": \"DROVALE_PROTOCOL_ERROR\""))
        << name << "\n" << frames.substr(0, 300);
    EXPECT_EQ(frames.find("Infinity"), std::string::npos) << name;
    ASSERT_TRUE(wait_idle(chat));
    // The question is the one row left: neither an answer nor a step of the refused reply was
    // stored.
    EXPECT_EQ(rows(chat), (std::vector<std::string>{R"(["user","q",null])"})) << name;
  }
}

// The server is killed while it waits for the service, then a second one is started on the same
// data. What was stored before the kill has to be there, and the chat has to take questions again.
TEST(ChatsRestart, KilledMidRunKeepsEveryCommittedRow) {
  FakeService svc;
  auto release = gate();
  svc.enqueue(kInv, step_reply("sess-kill", "first", json::array{tool_call("a", "Tree", {{"path", "."}})}));
  svc.enqueue(kInv, step_reply("sess-kill", "second", json::array{tool_call("b", "Tree", {{"path", "."}})}).held(release));
  const fs::path root = fs::canonical(drovale::testing::make_temp_dir("chats-kill-"));
  fs::create_directories(root / "proj");
  ServerOptions options;
  // Both servers get this folder, so the second one opens the database the first one left.
  options.data_dir = root / "data";
  options.settings = {{"drovale_server_url", json::serialize(json::value(svc.url("/inv")))}};
  std::int64_t chat = 0;
  {
    ServerHarness server(options);
    auto project = server.post("/api/projects", json::serialize(json::object{{"name", "K"}, {"path", (root / "proj").string()}}));
    chat = server.post("/api/projects/" + std::to_string(project.json().at("id").as_int64()) + "/chats", "{}").json().at("id").as_int64();
    HttpStream s = server.stream("POST", "/api/chats/" + std::to_string(chat) + "/ask", {}, R"({"question": "q"})");
    s.read_until("event: assistant_step");
    // The second request is sent after the first step was stored, so the row "first" is in the
    // database by now. The reply to it is held, so nothing more can be stored before the kill.
    ASSERT_TRUE(svc.wait_for_requests(2));  // the run now waits for its continuation's reply
    ASSERT_EQ(server.kill(), drovale::testing::kKilledStatus);
  }
  // Opened after the server is gone, so "second" reaches nobody.
  release->store(true);
  {
  ServerHarness again(options);
  const std::string chat_path = "/api/chats/" + std::to_string(chat);
  json::array stored = again.get(chat_path + "/messages").json().as_array();
  // The question and the first step. Their rows and the session id outlive the kill.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].at("content"), "first");
  EXPECT_EQ(again.get(chat_path).json().at("session_id"), "sess-kill");
  // That a run is going on is not kept over a restart; otherwise this chat would refuse questions
  // with nothing running.
  EXPECT_EQ(again.get(chat_path + "/busy").body, R"({"busy": false})");
  EXPECT_EQ(again.get("/api/chats/active-investigation").body, R"({"active": null})");
  {
    drovale::database::Connection db(again.db_path());
    // SQLite's own check of the file answers with the single text "ok" when it finds nothing
    // wrong.
    EXPECT_EQ(db.query_one("PRAGMA integrity_check").value()[0].as_text(), "ok");
  }
  svc.enqueue(kInv, done_reply("after the restart"));
  // The same chat takes a new question after the restart, and its answer arrives.
  auto answer = again.stream("POST", chat_path + "/ask", {}, R"({"question": "again"})").read_all();
  EXPECT_NE(answer.find("after the restart"), std::string::npos) << answer;
  }  // Windows removes no file a running server holds open
  fs::remove_all(root);
}

TEST(ChatsRestart, StoppingTheServerDuringARunExitsCleanly) {
  FakeService svc;
  auto release = gate();
  // The reply stays held over the whole stop, so the run cannot end by itself in time to help the
  // server out.
  svc.enqueue(kInv, done_reply("never read").held(release));
  const fs::path root = fs::canonical(drovale::testing::make_temp_dir("chats-stop-"));
  ServerOptions options;
  options.settings = {{"drovale_server_url", json::serialize(json::value(svc.url("/inv")))}};
  ServerHarness server(options);
  auto project = server.post("/api/projects", json::serialize(json::object{{"name", "S"}, {"path", root.string()}}));
  auto chat = server.post("/api/projects/" + std::to_string(project.json().at("id").as_int64()) + "/chats", "{}").json().at("id").as_int64();
  HttpStream s = server.stream("POST", "/api/chats/" + std::to_string(chat) + "/ask", {}, R"({"question": "q"})");
  // Without this wait the stop could come before the run has reached the service, and a different
  // moment would be tested.
  ASSERT_TRUE(svc.wait_for_requests(1));
  // The exit status has to be 0 with a stream still open and a request unanswered; the server's
  // output is printed if it is not.
  EXPECT_EQ(server.stop(), 0) << server.output();
  release->store(true);
  fs::remove_all(root);
}

}  // namespace
