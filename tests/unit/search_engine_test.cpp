// The model-free engine driven to its end through the real tools: on small trees of our own
// (the cited block, confidence, language, the built-in search) and on real trees we did not
// write (the machine's Python standard library, this program's backend/ folder).
#include "backend/modules/local/search_engine.hpp"

#include "backend/modules/ai/protocol.hpp"
#include "tests/support/answer_cases.hpp"
#include "tests/unit/tools_fixture.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <variant>

namespace drovale::local {
namespace {

namespace json = boost::json;
using testing::AnswerCase;
using testing::CaseOutcome;
using testing::drive;
using tools::testing::EnvGuard;
using tools::testing::TempTree;

std::string text_of(const json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

const json::object& source(const json::object& done, std::size_t i) {
  return done.at("sources").as_array().at(i).as_object();
}

// A small project: `open_store` is defined once and used in several other files.
class SmallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("store/connection.py",
           "import os\n"
           "\n"
           "\n"
           "CACHE = {}\n"
           "\n"
           "\n"
           "class Store:\n"
           "    pass\n"
           "\n"
           "def open_store(path, mode='r'):\n"
           "    \"\"\"Opens the store file at path.\"\"\"\n"
           "    if path in CACHE:\n"
           "        return CACHE[path]\n"
           "    return Store()\n"
           "\n"
           "\n"
           "def close_store(store):\n"
           "    pass\n");
    t.file("app/main.py", "from store.connection import open_store\n\nstore = open_store('data')\nprint(store)\n");
    t.file("app/cli.py", "import sys\nfrom store.connection import open_store\n\nopen_store(sys.argv[1])\n");
    t.file("native/buffer.cpp",
           "#include <cstddef>\n"
           "\n"
           "std::size_t ring_capacity(const Ring& ring) {\n"
           "  if (ring.size == 0) {\n"
           "    return 16;\n"
           "  }\n"
           "  return ring.size * 2;\n"
           "}\n"
           "\n"
           "int unrelated() { return 0; }\n");
    t.file("docs/notes.txt", "The store keeps data. Call open_store to begin.\n");
  }

  json::object ask(const std::string& question, int* steps = nullptr) {
    SearchEngine engine(question, "small");
    return drive(engine, t.str(), steps);
  }

  TempTree t;
};

// Every reply reads as the service's replies do: steps with text and calls to the five tools,
// each with an id of its own, then a final answer with sources of three texts each.
TEST_F(SmallTree, RepliesHaveTheServiceShape) {
  SearchEngine engine("Where is `open_store` defined?", "small");
  json::value reply = engine.first_reply();
  std::set<std::string> ids;
  const tools::ToolLimits limits;
  for (int step = 0; step < 8; ++step) {
    ai::Reply read = ai::read_reply(reply);
    if (auto* final_answer = std::get_if<ai::FinalAnswer>(&read)) {
      EXPECT_GE(step, 2) << "answered before reading anything";
      EXPECT_EQ(final_answer->confidence, "high");
      ASSERT_TRUE(final_answer->sources.is_array());
      ASSERT_FALSE(final_answer->sources.as_array().empty());
      for (const auto& s : final_answer->sources.as_array()) {
        const auto& o = s.as_object();
        EXPECT_EQ(o.size(), 3u);
        for (const char* key : {"file_path", "line_numbers", "relevance"}) {
          ASSERT_TRUE(o.contains(key) && o.at(key).is_string()) << key;
          EXPECT_FALSE(o.at(key).as_string().empty()) << key;
        }
      }
      EXPECT_TRUE(final_answer->answer.is_string());
      EXPECT_TRUE(final_answer->confidence_reasoning.is_string());
      // Asked again, the engine gives the same answer.
      EXPECT_EQ(engine.next_reply({}), reply);
      return;
    }
    auto* calls = std::get_if<ai::ToolCalls>(&read);
    ASSERT_NE(calls, nullptr) << json::serialize(reply);
    EXPECT_FALSE(calls->content.empty());
    json::array results;
    for (const auto& c : calls->calls) {
      ai::ToolCall call = ai::read_tool_call(c);
      EXPECT_TRUE(ids.insert(call.id).second) << "repeated id " << call.id;
      EXPECT_TRUE(std::set<std::string>({"Read", "SearchContent", "SearchFiles", "Tree"}).count(call.name))
          << call.name;
      ASSERT_TRUE(call.arguments.is_object());
      json::object args = call.arguments.as_object();
      for (const char* key : {"file_path", "path"}) {
        if (auto* v = args.if_contains(key)) *v = tools::detail::join(t.str(), v->as_string());
      }
      results.push_back({{"tool_call_id", call.id},
                         {"name", call.name},
                         {"content", tools::strip_project(tools::execute_tool(call.name, args, t.str(), limits),
                                                          t.str())}});
    }
    reply = engine.next_reply(results);
  }
  FAIL() << "no final answer within 8 steps";
}

// The source is the defining block, not the whole file nor a line that only uses the name: by
// indentation in Python, by braces in C++.
TEST_F(SmallTree, CitesTheDefiningBlock) {
  struct Case {
    const char* question;
    const char* file;
    const char* lines;
    const char* confidence;
  } cases[] = {
      {"Where is `open_store` defined?", "store/connection.py", "10-14", "high"},
      // A term with a "/" is searched as written (rg refuses "\\/").
      {"Where is `open_store` defined for store/input?", "store/connection.py", "10-14", "high"},
      {"Где определена `ring_capacity`?", "native/buffer.cpp", "3-8", "high"},
      {"How is the ring capacity computed?", "native/buffer.cpp", "3-8", "medium"},
      // A file named and nothing else: its beginning.
      {"What does buffer.cpp do?", "native/buffer.cpp", "1-10", "medium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    json::object done = ask(c.question);
    ASSERT_FALSE(done.at("sources").as_array().empty()) << json::serialize(done);
    EXPECT_EQ(text_of(source(done, 0), "file_path"), c.file) << json::serialize(done);
    EXPECT_EQ(text_of(source(done, 0), "line_numbers"), c.lines) << json::serialize(done);
    EXPECT_EQ(text_of(done, "confidence"), c.confidence) << text_of(done, "confidence_reasoning");
  }
}

// Tests repeat the words of the code they test: a question about the code is answered from the
// code, one about the tests from the tests.
TEST_F(SmallTree, CodeBeforeItsTestsUnlessTestsAreAsked) {
  t.file("tests/buffer_test.cpp",
         "// How the ring capacity is computed: doubled, or 16 for an empty ring.\n"
         "void check_doubling(const Ring& ring) {\n"
         "  std::size_t capacity = ring_capacity(ring);  // the ring capacity as computed\n"
         "  check(capacity == (ring.size == 0 ? 16 : ring.size * 2));  // ring capacity computed\n"
         "}\n");
  struct Case {
    const char* question;
    const char* file;
  } cases[] = {
      {"How is the ring capacity computed?", "native/buffer.cpp"},
      {"Which test checks the ring capacity?", "tests/buffer_test.cpp"},
      {"Какой тест проверяет ring capacity?", "tests/buffer_test.cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    json::object done = ask(c.question);
    ASSERT_FALSE(done.at("sources").as_array().empty()) << json::serialize(done);
    EXPECT_EQ(text_of(source(done, 0), "file_path"), c.file) << json::serialize(done);
  }
}

// The answer speaks the question's language and says plainly that no model was used; the
// relevance says why a place was cited.
TEST_F(SmallTree, AnswersInTheQuestionsLanguage) {
  struct Case {
    const char* question;
    const char* no_model;
    const char* relevance;
  } cases[] = {
      {"Where is `open_store` defined?", "No model was used", "defines `open_store`"},
      {"Где определена функция `open_store`?", "Модель не использовалась", "определяет `open_store`"},
      {"Как открывается хранилище `open_store`?", "Модель не использовалась", "определяет `open_store`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    json::object done = ask(c.question);
    EXPECT_NE(text_of(done, "answer").find(c.no_model), std::string::npos) << text_of(done, "answer");
    EXPECT_NE(text_of(done, "answer").find("def open_store(path, mode='r'):"), std::string::npos)
        << "the defining line is quoted";
    ASSERT_FALSE(done.at("sources").as_array().empty());
    EXPECT_NE(text_of(source(done, 0), "relevance").find(c.relevance), std::string::npos)
        << text_of(source(done, 0), "relevance");
  }
  SearchEngine engine("Где определена `open_store`?", "small");
  EXPECT_EQ(text_of(engine.first_reply().as_object(), "content").rfind("Ищу `open_store`", 0), 0u);
  SearchEngine english("Where is `open_store` defined?", "small");
  EXPECT_EQ(text_of(english.first_reply().as_object(), "content").rfind("Searching for `open_store`", 0), 0u);
}

// Little to go on gives a plain "low" answer without sources, at once when there is nothing to
// search for; a question whose identifier is not defined anywhere is not "high".
TEST_F(SmallTree, SaysWhenLittleMatched) {
  int steps = 0;
  json::object none = ask("Where is `frobnicate_widgets` defined?", &steps);
  EXPECT_EQ(text_of(none, "confidence"), "low");
  EXPECT_TRUE(none.at("sources").as_array().empty());
  EXPECT_NE(text_of(none, "answer").find("found nothing"), std::string::npos) << text_of(none, "answer");

  json::object empty = ask("?  и  the", &steps);
  EXPECT_EQ(steps, 1) << "nothing to search: the first reply is the answer";
  EXPECT_EQ(text_of(empty, "confidence"), "low");
  EXPECT_TRUE(empty.at("sources").as_array().empty());

  json::object used_only = ask("Where is `open_store_later` defined?");
  EXPECT_NE(text_of(used_only, "confidence"), "high") << json::serialize(used_only);
}

// Without rg the built-in search answers in its own form ("path:N:text" also for one file,
// "path: N" counts): the engine reads both and cites the same place.
TEST_F(SmallTree, SameAnswerWithTheBuiltInSearch) {
  json::object with_rg = ask("Where is `open_store` defined?");
  TempTree empty_bin;
  EnvGuard path{"PATH", empty_bin.str()};
  json::object builtin = ask("Where is `open_store` defined?");
  ASSERT_FALSE(builtin.at("sources").as_array().empty()) << json::serialize(builtin);
  EXPECT_EQ(source(builtin, 0), source(with_rg, 0));
  EXPECT_EQ(text_of(builtin, "confidence"), "high");
}

// A name used in more files than a count lists (here 2,100, past its limit of 2,000 files) is
// defined in a file that mentions it less than the others: a search for its definition finds
// it all the same.
TEST(SearchEngine, FindsADefinitionBeyondTheCountedFiles) {
  TempTree t;
  for (int i = 0; i < 2100; ++i) {
    t.file("pkg/user_" + std::to_string(i) + ".py", "x = shared_name()\ny = shared_name()\nz = shared_name()\n");
  }
  t.file("zzz/define.py", "import os\n\n\ndef shared_name():\n    return os.sep\n");
  SearchEngine engine("Where is `shared_name` defined?", "many");
  json::object done = drive(engine, t.str());
  ASSERT_FALSE(done.at("sources").as_array().empty()) << json::serialize(done);
  EXPECT_EQ(text_of(source(done, 0), "file_path"), "zzz/define.py") << json::serialize(done);
  EXPECT_EQ(text_of(source(done, 0), "line_numbers"), "4-5");
  EXPECT_EQ(text_of(done, "confidence"), "high");
}

// Tool answers it cannot use (errors, missing results, unknown ids) end the run with a
// plain answer: the engine never waits for more or asks for the same step again.
TEST(SearchEngine, EndsOnUnusableToolAnswers) {
  for (const char* content : {"Error: Search timed out (60s)", "No matches found", ""}) {
    SCOPED_TRACE(content);
    SearchEngine engine("Where is `open_store` defined?", "p");
    json::value reply = engine.first_reply();
    int steps = 1;
    while (!reply.as_object().contains("done") && steps < 6) {
      json::array results;
      for (const auto& c : reply.as_object().at("tool_calls").as_array()) {
        results.push_back({{"tool_call_id", c.as_object().at("id")}, {"name", "x"}, {"content", content}});
      }
      results.push_back({{"tool_call_id", "not-ours"}, {"name", "Read"}, {"content", "File: a.py (lines 1-1 of 1)"}});
      reply = engine.next_reply(results);
      ++steps;
    }
    ASSERT_TRUE(reply.as_object().contains("done"));
    EXPECT_EQ(reply.as_object().at("done").as_object().at("confidence"), "low");
  }
}

// --- real trees we did not write ---

std::string backend_dir() { return (std::filesystem::path(DROVALE_SOURCE_DIR) / "backend").string(); }

// The table: the answering file among the first three sources and its line in the cited lines,
// for a share of the questions a little below the benchmark's goal (85 % and 70 %), so that
// rg's unordered answers on truncated lists do not make the test flaky; bench/answers.sh
// reports the figures themselves.
TEST(SearchEngineTable, FindsTheAnsweringPlaces) {
  const std::string python = testing::python_stdlib().value_or("");
  if (python.empty()) GTEST_SKIP() << "no Python standard library (python3.N/urllib/request.py) on this machine";
  int ran = 0, top3 = 0, line = 0;
  std::string misses;
  for (const AnswerCase& c : testing::answer_cases()) {
    CaseOutcome o = testing::run_case(c, python, backend_dir());
    if (!o.ran) continue;
    ++ran;
    EXPECT_GT(o.line, 0) << c.file << " no longer holds " << c.line_text;
    const bool file_ok = o.rank >= 1 && o.rank <= 3;
    top3 += file_ok;
    line += o.line_cited;
    if (!file_ok || !o.line_cited) {
      misses += std::string("\n  ") + c.question + " -> " + c.file + ":" + std::to_string(o.line) +
                "; cited: " + json::serialize(o.done["sources"]);
    }
  }
  ASSERT_GE(ran, 20) << "the table has at least 20 questions";
  EXPECT_GE(100 * top3, 80 * ran) << top3 << " of " << ran << " with the file in the first three" << misses;
  EXPECT_GE(100 * line, 65 * ran) << line << " of " << ran << " with the line cited" << misses;
}

// The program's own source: "Where is the database opened?" names the file and the lines where
// the SQLite file is opened, in both languages.
TEST(SearchEngineTable, FindsWhereTheDatabaseIsOpened) {
  if (!std::filesystem::exists(backend_dir() + "/storage/connection.cpp")) GTEST_SKIP() << "no source tree";
  for (const AnswerCase& c : testing::answer_cases()) {
    if (std::string(c.line_text) != "sqlite3_open_v2(") continue;
    SCOPED_TRACE(c.question);
    CaseOutcome o = testing::run_case(c, "", backend_dir());
    ASSERT_TRUE(o.ran);
    EXPECT_EQ(o.rank, 1) << json::serialize(o.done);
    EXPECT_TRUE(o.line_cited) << json::serialize(o.done["sources"]);
  }
}

}  // namespace
}  // namespace drovale::local
