// GET /api/search on the real server over a small history written straight into app.db.
#include "backend/storage/connection.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace json = boost::json;
using drovale::testing::HttpResponse;
using drovale::testing::ServerHarness;
using namespace std::chrono_literals;

namespace {

// Tests the search route in two suites, each with its own server and a history written into the
// database once, before the first search. SearchApi uses a few hand-picked rows to check the shape
// of the answer, the matching, the limits and the query syntax. CostlySearch fills the history
// with thousands of generated messages, so that a long query runs into the deadline and the
// effects on other requests can be measured.
class SearchApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerHarness();
    drovale::database::Connection db(server_->db_path());
    // These helpers return the id of the new row for use as the parent of the next. In a new
    // database the ids start at 1, and the tests expect id 1 for the first project, chat and
    // message, so new rows must be added after the existing ones.
    auto project = [&](const std::string& name, const std::string& path) {
      return db.execute("INSERT INTO projects (name, path, created_at, app_version) VALUES (?, ?, "
                        "'2026-01-02 03:04:05', '0.10.1')",
                        {name, path})
          .last_insert_rowid;
    };
    auto chat = [&](std::int64_t project_id, const std::string& title) {
      return db.execute("INSERT INTO chats (project_id, title, updated_at, app_version) VALUES (?, ?, "
                        "'2026-02-03 04:05:06', '0.10.1')",
                        {project_id, title})
          .last_insert_rowid;
    };
    auto message = [&](std::int64_t chat_id, const std::string& role, const std::string& content) {
      return db.execute("INSERT INTO messages (chat_id, role, content, created_at, app_version) VALUES (?, ?, ?, "
                        "'2026-03-04 05:06:07', '0.10.1')",
                        {chat_id, role, content})
          .last_insert_rowid;
    };
    std::int64_t falcon = project("Falcon backend", "/src/falcon");
    std::int64_t other = project("Other", "/src/other");
    std::int64_t c1 = chat(falcon, "Где хранится конфигурация");
    std::int64_t c2 = chat(other, "Routing questions");
    // Has its capital in the middle of the sentence, for the tests that search in small letters
    // and in capitals.
    message(c1, "user", "Как устроена Конфигурация сервиса?");
    message(c1, "assistant", "Configuration lives in settings.py and config/default.jsonc");
    // The tool and system rows hold the same word as the assistant's, so a search that failed to
    // leave them out would give a higher count.
    message(c1, "tool", "configuration tool output");
    message(c1, "system", "configuration system note");
    message(c2, "assistant", "The router maps paths to handlers; configuration is elsewhere");
    // Three times the word and nothing else, against the one mention in the longer text that
    // follows. The id is kept because the ranking test expects this row first.
    dense_ = message(c2, "user", "walrus walrus walrus");
    message(c2, "user", "one walrus among very many other words in a much longer text about nothing much");
    // Enough to pass every limit.
    std::int64_t bulk_project = project("bulkproj zero", "/src/bulk");
    // Starts at 1 because "bulkproj zero" already exists: 24 more make 25 projects, against a
    // limit of 20.
    for (int i = 1; i < 25; ++i) project("bulkproj " + std::to_string(i), "/src/bulk" + std::to_string(i));
    for (int i = 0; i < 25; ++i) {
      std::int64_t c = chat(bulk_project, "bulkchat " + std::to_string(i));
      // Each of the 25 chats gets two user messages and one tool message, so "bulkmsg" stands in
      // 50 user rows and 25 tool rows.
      for (int k = 0; k < 3; ++k) message(c, k == 2 ? "tool" : "user", "bulkmsg number " + std::to_string(i));
    }
    db.commit();
  }
  static void TearDownTestSuite() { delete server_; }

  // Encodes everything except the unreserved characters, so quotes, blanks, plus signs and
  // Cyrillic letters arrive as part of the query and do not change the address.
  static HttpResponse raw(const std::string& q) {
    return server_->get("/api/search?q=" + boost::urls::encode(q, boost::urls::unreserved_chars));
  }
  // A failed search is recorded and gives an empty object, for which count() returns 0.
  static json::object find(const std::string& q) {
    HttpResponse r = raw(q);
    EXPECT_EQ(r.status, 200) << q << " " << r.body;
    return r.status == 200 ? r.json().as_object() : json::object{};
  }
  static std::size_t count(const json::object& o, std::string_view part) {
    return o.contains(part) ? o.at(part).as_array().size() : 0;
  }

  static ServerHarness* server_;
  static std::int64_t dense_;
};
ServerHarness* SearchApi::server_ = nullptr;
std::int64_t SearchApi::dense_ = 0;

TEST_F(SearchApi, AnswerShapeAndStoredDateTimes) {
  // The blanks around the word are dropped and the echoed query shows the trimmed text; "falc"
  // finds Falcon as a prefix.
  json::object o = find("  falc \t");
  EXPECT_EQ(o.at("query"), "falc");
  std::vector<std::string> keys;
  for (auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "messages", "chats", "projects"}));
  ASSERT_EQ(count(o, "projects"), 1u);
  // Dates come as they are stored, with a blank between date and time, unlike the T that the
  // projects route puts there.
  EXPECT_EQ(o.at("projects").at(0), json::parse(R"({"id": 1, "name": "Falcon backend", "path": "/src/falcon",
                                                    "created_at": "2026-01-02 03:04:05"})"));
  // The project's chats and messages match only by their own text.
  EXPECT_EQ(count(o, "chats"), 0u);
  EXPECT_EQ(count(o, "messages"), 0u);

  json::object chats = find("конфиг");
  ASSERT_EQ(count(chats, "chats"), 1u);
  EXPECT_EQ(chats.at("chats").at(0), json::parse(R"({"id": 1, "project_id": 1, "title": "Где хранится конфигурация",
      "updated_at": "2026-02-03 04:05:06", "project_name": "Falcon backend"})"));
  // Only the Cyrillic message matches; the ones with the Latin "configuration" are other words to
  // the search.
  ASSERT_EQ(count(chats, "messages"), 1u);
  EXPECT_EQ(chats.at("messages").at(0), json::parse(R"({"id": 1, "chat_id": 1, "role": "user",
      "content": "Как устроена Конфигурация сервиса?", "created_at": "2026-03-04 05:06:07",
      "chat_title": "Где хранится конфигурация", "project_id": 1, "project_name": "Falcon backend"})"));
}

TEST_F(SearchApi, WordsCasePrefixesAndRoles) {
  // Capitals find the same rows, Cyrillic too; tool and system rows never appear.
  EXPECT_EQ(find("КОНФИГУРАЦИЯ"), [] {
    json::object o = find("конфигурация");
    o["query"] = "КОНФИГУРАЦИЯ";
    return o;
  }());
  json::object conf = find("configur");
  // One assistant message in each of the two chats; the tool and system rows with the same word
  // would make it four.
  EXPECT_EQ(count(conf, "messages"), 2u);
  for (auto& m : conf.at("messages").as_array()) EXPECT_EQ(m.at("role").as_string() == "assistant", true);
  // "rout" is last and so matches "router", in the one message that also has "configuration". In
  // the reverse order below it has to match as a whole word, and no message has that word.
  EXPECT_EQ(count(find("configuration rout"), "messages"), 1u);  // both words needed
  EXPECT_EQ(count(find("rout configuration"), "messages"), 0u);  // only the last word is a prefix
  // Best rank first: the text dense with the word wins.
  EXPECT_EQ(find("walrus").at("messages").at(0).at("id"), dense_);
}

TEST_F(SearchApi, Limits) {
  EXPECT_EQ(count(find("bulkproj"), "projects"), 20u);
  EXPECT_EQ(count(find("bulkchat"), "chats"), 20u);
  // The 50 user rows must all be there: tool rows must not take up places within the limit.
  EXPECT_EQ(count(find("bulkmsg"), "messages"), 50u);
  // The numbers run from 0 to 24 and only 7 itself begins with a 7, so the prefix finds the two
  // user messages of one chat.
  EXPECT_EQ(count(find("bulkmsg number 7"), "messages"), 2u);
}

TEST_F(SearchApi, FullTextSyntax) {
  // Phrases, operators, NEAR, brackets and the start mark work as full-text syntax; the characters
  // outside ASCII here, such as the dash and the angle quotes, are no syntax error.
  for (std::string ok : {"\"settings.py\"", "walrus OR конфиг", "falcon NOT backend", "walrus + walrus",
                         "NEAR(walrus among, 5) much", "(walrus OR router) AND maps", "^walrus", "«конфиг»", "under_score",
                         "конфигурация — сервиса"}) {
    EXPECT_EQ(raw(ok).status, 200) << ok;
  }
  // The quotes ask for the two words side by side and in this order.
  EXPECT_EQ(count(find("\"Configuration lives\""), "messages"), 1u);
  // Bare punctuation, an operator without its second word, and unknown column names fail as
  // syntax. A star after the last word is refused, though the costly queries below use it after
  // earlier words. A query of blanks ends here too, while an empty one is refused with 422 before
  // it is searched.
  for (std::string bad : {"walrus, router", "walrus-router", "settings.py", "a/b", "it's", "why?", "walrus AND",
                          "(walrus)", "walrus*", "content: walrus", "title:walrus", " ", "\t", "AND", "OR", "NOT"}) {
    HttpResponse r = raw(bad);
    EXPECT_EQ(r.status, 500) << "[" << bad << "]";
    EXPECT_EQ(r.body, "Internal Server Error") << bad;
  }
  EXPECT_EQ(server_->get("/api/search?q=").status, 422);
  EXPECT_EQ(server_->get("/api/search").status, 422);
}

// ---- cost limits: a history where a query of many one-letter prefixes runs for minutes ----------

// A query that costs a good part of a second here: sixty of them queued take far longer than
// one search's deadline, each alone far less.
constexpr const char* kQueuedQuery = "a* b* c";

// The history and the query whose cost the searches below are measured against.
void write_costly_history(const std::filesystem::path& db_path) {
  drovale::database::Connection db(db_path);
  db.execute("INSERT INTO projects (name, path, app_version) VALUES ('p', '/p', '0.10.1')");
  db.execute("INSERT INTO chats (project_id, title, app_version) VALUES (1, 'c', '0.10.1')");
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (std::size_t n = 3 + random() % 5; w.size() < n;) w += static_cast<char>('a' + random() % 10);
    words.push_back(w);
  }
  for (int m = 0; m < 5000; ++m) {
    std::string text;
    for (int k = 0; k < 30; ++k) text += words[random() % words.size()] + " ";
    db.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (1, 'user', ?, '0.10.1')", {text});
  }
  db.commit();
}

// A server over that history whose searches stop after deadline_ms.
ServerHarness* start_costly_server(const std::filesystem::path& base, int deadline_ms) {
  std::filesystem::create_directories(base / "config");
  std::ofstream(base / "config" / "default.jsonc", std::ios::binary)
      << R"({"search": {"deadline_ms": )" << deadline_ms << "}}";
  drovale::testing::ServerOptions options;
  options.base_dir = base;
  auto* server = new ServerHarness(options);
  write_costly_history(server->db_path());
  return server;
}

// Seconds of work on any machine seen so far (3 s on a fast one).
std::string costly_target() {
  std::mt19937 random(2);
  std::string q;
  for (int i = 0; i < 400; ++i) q += std::string(1, static_cast<char>('a' + random() % 10)) + "* ";
  q += "a";
  return "/api/search?q=" + boost::urls::encode(q, boost::urls::unreserved_chars);
}

class CostlySearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new std::filesystem::path(drovale::testing::make_temp_dir("search-base-"));
    server_ = start_costly_server(*base_, 4000);
  }
  static void TearDownTestSuite() {
    delete server_;
    std::filesystem::remove_all(*base_);
    delete base_;
  }

  static std::filesystem::path* base_;
  static ServerHarness* server_;
};
std::filesystem::path* CostlySearch::base_ = nullptr;
ServerHarness* CostlySearch::server_ = nullptr;

// The deadline is far below the costly query's work on the fastest machine, so passing it is
// certain however fast this one is.
TEST(SearchDeadline, PassingTheDeadlineEndsWithAClearAnswer) {
  const std::filesystem::path base = drovale::testing::make_temp_dir("search-deadline-");
  {
    std::unique_ptr<ServerHarness> server(start_costly_server(base, 50));
    HttpResponse r = server->get(costly_target());
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json().at("detail").at("code"), "SEARCH_TIMEOUT") << r.body;
    // The connection went back clean: a query of no cost answers. A stalled machine may still
    // push one past so short a deadline, so a few tries are allowed; a broken connection fails all.
    int status = 0;
    for (int attempt = 0; attempt < 5 && status != 200; ++attempt) status = server->get("/api/search?q=zzzz").status;
    EXPECT_EQ(status, 200);
  }
  std::filesystem::remove_all(base);
}

TEST_F(CostlySearch, SearchesNeverHoldEveryWorker) {
  std::vector<std::thread> searches;
  for (int i = 0; i < 4; ++i) {
    searches.emplace_back([] {
      // An exception that left the thread's function would end the whole test program, so it is
      // caught here.
      try {
        server_->get(costly_target());
      } catch (const std::exception&) {
        // Only the settings request below is under test.
      }
    });
  }
  // Gives the four searches time to arrive and start. The settings request then has 2 s, half of
  // the 4 s deadline, so it would fail if it had to wait for a search to run out.
  std::this_thread::sleep_for(500ms);
  // Far below the searches' own deadline: the rest of the API answers while they run.
  EXPECT_EQ(drovale::testing::http_request(server_->port(), "GET", "/api/settings", {}, {}, 2s).status, 200);
  for (auto& t : searches) t.join();
}

// A search's deadline runs from the moment it runs: searches that waited for their turn behind
// many others are answered, not refused as if their own words had cost the time.
TEST_F(CostlySearch, WaitingForATurnIsNotCountedAgainstTheSearch) {
  const std::string target = "/api/search?q=" + boost::urls::encode(kQueuedQuery, boost::urls::unreserved_chars);
  // Each client waits up to 60 s, far longer than the deadline, so a slow queue does not look like
  // a failure of the client.
  constexpr int kSearches = 60;
  std::vector<int> statuses(kSearches);
  std::vector<std::thread> searches;
  for (int i = 0; i < kSearches; ++i) {
    searches.emplace_back([i, &statuses, &target] {
      statuses[i] = drovale::testing::http_request(server_->port(), "GET", target, {}, {}, 60s).status;
    });
  }
  for (auto& t : searches) t.join();
  // Even one 503 fails the test: a search may be late because of the queue, but must not be
  // refused for it.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kSearches);
}

TEST_F(CostlySearch, ClientThatLeavesStopsItsSearch) {
  // Written by hand with its closing blank line, so the server receives a complete request and
  // starts the search although the client will not wait for the answer.
  const std::string request = "GET " + costly_target() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::thread> leaving;
  for (int i = 0; i < 4; ++i) {
    // Each client gives up after 300 ms, long before the search could reach its deadline.
    leaving.emplace_back([&] { drovale::testing::raw_exchange(server_->port(), request, 300ms); });
  }
  // All four clients are gone from here on. Searches that went on regardless would have most of
  // their 4 s left, about 3.7 s, which is more than the 2.5 s given to the request below.
  for (auto& t : leaving) t.join();
  // The searches stopped when their clients left, so a new one gets its turn well within the
  // deadline they would otherwise have held the workers for.
  EXPECT_EQ(drovale::testing::http_request(server_->port(), "GET", "/api/search?q=a", {}, {}, 2500ms).status, 200);
}

}  // namespace
