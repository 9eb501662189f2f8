// The investigation loop in this process, where a tool of the test's own can ask for a stop
// while it runs: the stop checks between and after tool calls, joining path arguments, and
// replies nested far deeper than a JSON parser's usual default.
#include "backend/modules/ai/drovale_loop.hpp"
#include "backend/modules/ai/frames.hpp"
#include "backend/modules/ai/tool_args.hpp"
#include "backend/runtime.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "backend/tools/registry.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace json = boost::json;
namespace ai = drovale::ai;
using namespace std::chrono_literals;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::step_reply;
using drovale::testing::tool_call;

namespace {

// Counts calls that entered the tool. A test compares it with how many scripted calls were meant
// to start, so it has to be zero again before each run.
std::atomic<int> slow_calls{0};
// Set once by SetUpTestSuite. It sits at namespace scope so that the captureless handler posted by
// slow_tool can name the chat to stop.
std::int64_t chat_id = 0;
fs::path* data_dir = nullptr;

// A tool that takes a while; with "stop" it asks for a stop of the chat's run while it works.
std::string slow_tool(const json::object& args, std::string_view) {
  // Counted on entry, so a call during which a stop arrives still counts as started.
  ++slow_calls;
  // The request is posted to the runtime's loop instead of being made from inside the tool. Just
  // the presence of "stop" matters; its value is not read.
  if (args.contains("stop")) boost::asio::post(drovale::runtime::loop(), [] { ai::request_stop(chat_id); });
  // Sleeping after the post leaves the loop 100 ms to handle the request while this call is still
  // in progress.
  std::this_thread::sleep_for(100ms);
  // The result echoes "n": {"n": 1} gives "slow 1", and arguments without "n" give "slow null".
  return "slow " + json::serialize(args.contains("n") ? args.at("n") : json::value());
}

class Loop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_dir = new fs::path(drovale::testing::make_temp_dir("loop-unit-"));
    drovale::test::set_env("AI_DROVALE_DATA_DIR", *data_dir);
    drovale::test::set_env("AI_DROVALE_LOG_DIR", *data_dir / "log");
    drovale::database::init_db();
    drovale::database::Connection db(*data_dir / "app.db");
    auto project = db.execute("INSERT INTO projects (name, path, app_version) VALUES ('P', ?, '0.10.1')",
                              {drovale::platform::path_text(*data_dir)});
    chat_id = db.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, 't', '0.10.1')",
                         {project.last_insert_rowid}).last_insert_rowid;
    db.commit();
    drovale::tools::register_tool("Slow", json::object{{"type", "object"}, {"properties", json::object{}}}, slow_tool);
  }
  static void TearDownTestSuite() {
    std::error_code ec;  // on Windows the files that idle connections or the log hold open stay
    fs::remove_all(*data_dir, ec);
    delete data_dir;
  }
  void SetUp() override { slow_calls = 0; }

  // Runs one whole investigation and returns the frames it emitted, in order. It blocks until the
  // loop ends, so the state left behind can be checked right after it returns.
  std::vector<std::string> run(const std::string& question = "q") {
    std::vector<std::string> frames;
    json::object settings{{"drovale_server_url", svc.url("/inv")}};
    // The lambda needs a name: the coroutine reaches its captures through the closure object,
    // which must live until block_on returns.
    auto task = [&]() -> boost::asio::awaitable<void> {
      co_await ai::run_drovale_loop(chat_id, question, drovale::platform::path_text(*data_dir), "P", settings,
                                    [&frames](std::string f) { frames.push_back(std::move(f)); });
    };
    drovale::runtime::block_on(task());
    return frames;
  }

  FakeService svc;
};

TEST_F(Loop, StopDuringAToolCallEndsTheRunBeforeTheNextStep) {
  struct Case {
    std::string name;
    json::array calls;
    int calls_run;
  };
  const std::vector<Case> cases = {
      // Asked during the second of three calls: it finishes, the third never starts.
      {"second of three", {tool_call("1", "Slow", {{"n", 1}}), tool_call("2", "Slow", {{"n", 2}, {"stop", true}}), tool_call("3", "Slow", {{"n", 3}})}, 2},
      // Asked during the last call: the check after the calls ends the run.
      {"last", {tool_call("1", "Slow", {{"n", 1}}), tool_call("2", "Slow", {{"n", 2}, {"stop", true}})}, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    // Requests of the previous case would otherwise be counted in the size check below.
    svc.clear_requests();
    // One reply is scripted per case, because a stopped run must not ask for another step.
    svc.enqueue("/inv/", step_reply("s", "step", c.calls));
    EXPECT_EQ(run(), (std::vector<std::string>{ai::sse("assistant_step", json::object{{"content", "step"}}),
                                               ai::sse("stopped", json::object{})}))
        << c.name;
    EXPECT_EQ(slow_calls.load(), c.calls_run) << c.name;
    EXPECT_EQ(svc.requests_to("/inv/").size(), 1u) << c.name << ": no continuation may follow a stop";
    EXPECT_FALSE(ai::is_busy(chat_id));
    EXPECT_EQ(ai::get_step_count(chat_id), 0);
    // A stop flag left set here could end the next run on the same chat.
    EXPECT_FALSE(ai::should_stop(chat_id));
  }
}

TEST_F(Loop, RepliesNestedDeeperThanUsual) {
  json::value deep = json::array{};
  // The innermost array plus 200 wrappers makes 201 levels, against a default limit of 32 in
  // Boost.JSON.
  for (int i = 0; i < 200; ++i) deep = json::array{deep};
  const std::string deep_text = json::serialize(json::object{{"n", deep}});
  // The arguments travel as a string holding JSON text, so the nesting is met when that string is
  // parsed, not when the reply around it is. The empty step text yields no assistant_step frame,
  // hence the single frame expected below.
  svc.enqueue("/inv/", step_reply("s", "", json::array{tool_call("1", "Slow", json::value(json::string(deep_text)))}));
  // Here the nesting is in the reply itself, under "sources".
  svc.enqueue("/inv/", FakeReply::json(json::object{{"done", json::object{{"answer", "deep"}, {"sources", json::array{deep}}}}}));
  std::vector<std::string> frames = run();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].starts_with("event: done\ndata: {\"answer\": \"deep\", \"sources\": [[[[")) << frames[0].substr(0, 200);
  // Request 0 opens the investigation and request 1 carries the tool result, whose content is the
  // tool's text as a string and not nested JSON.
  auto continuation = svc.requests_to("/inv/").at(1).json();
  EXPECT_EQ(continuation.at("tool_results").at(0).at("content"), json::value("slow " + json::serialize(deep)));
}

TEST(PrepareArgs, JoinsRelativePathsToTheProject) {
  struct Case {
    std::string project, args, want;
  };
  for (const Case& c : {
           Case{"/p", R"({"file_path": "src/a.py", "path": "./x//y/../z", "n": 1})",
                R"({"file_path": "/p/src/a.py", "path": "/p/x/y/../z", "n": 1})"},
           Case{"/p", R"({"file_path": "/etc/passwd", "path": ""})", R"({"file_path": "/etc/passwd", "path": ""})"},
           Case{"/p", R"({"path": null, "pattern": "src/*"})", R"({"path": null, "pattern": "src/*"})"},
           Case{"/p", R"({"path": "."})", R"({"path": "/p"})"},
           Case{"/", R"({"path": "a/b"})", R"({"path": "/a/b"})"},
#if defined(_WIN32)
           // Absolute by Windows' rules: a drive, a share, a leading separator; "\" separates.
           Case{"C:\\p", R"({"file_path": "C:\\p\\a.py", "path": "\\\\srv\\share\\x"})",
                R"({"file_path": "C:\\p\\a.py", "path": "\\\\srv\\share\\x"})"},
           Case{"C:\\p", R"({"file_path": "\\etc\\x", "path": "d:/y"})", R"({"file_path": "\\etc\\x", "path": "d:/y"})"},
           Case{"C:\\p\\", R"({"file_path": "src\\.\\a.py", "path": "C:rel"})",
                R"({"file_path": "C:\\p\\src/a.py", "path": "C:\\p\\C:rel"})"},
#endif
       }) {
    EXPECT_EQ(json::serialize(ai::prepare_args("Read", json::parse(c.args), c.project)), json::serialize(json::parse(c.want)))
        << c.args;
  }
  for (auto [args, kind] : {std::pair{"[1]", "ArgumentsNotObject"}, std::pair{R"({"path": 5})", "PathNotText"},
                            std::pair{R"({"file_path": ["a"]})", "PathNotText"}}) {
    try {
      ai::prepare_args("Read", json::parse(args), "/p");
      ADD_FAILURE() << args;
    } catch (const ai::PrepareArgsError& e) {
      EXPECT_EQ(e.kind, kind);
    }
  }
}

#if defined(_WIN32)
// The run's project path in the form users write and the folder check stores, so that absolute
// paths from the service and the tools' answers match it.
TEST(CanonicalProjectPath, WithoutTheExtendedPrefix) {
  const fs::path dir = drovale::testing::make_temp_dir("loop-canon-");
  std::string given = drovale::platform::path_text(dir);
  for (char& c : given)
    if (c == '\\') c = '/';
  const std::string got = ai::canonical_project_path(given + "/./");
  EXPECT_EQ(got, drovale::platform::path_text(fs::canonical(dir)));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
#endif

}  // namespace
