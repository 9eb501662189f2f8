// GET/PUT /api/settings through the real server: defaults, partial changes, stored form,
// validation, logging reconfiguration, stored values that break the record, a locked database.
#include "backend/config.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/setting_keys.hpp"
#include "backend/storage/settings_store.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace drovale;
using drovale::testing::ServerHarness;
namespace json = boost::json;

namespace {

// Opens its own connection to the server's database file, so it sees what has been committed
// rather than what the API answers. A missing row gives "<no row>", which differs from a stored
// empty string: that one is JSON text of two quote characters.
std::string stored(const ServerHarness& s, const std::string& key) {
  database::Connection c(s.db_path());
  auto row = c.query_one("SELECT value FROM settings WHERE key = ?", {key});
  return row ? row.value()["value"].as_text() : "<no row>";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Logger name and message as one log line holds them, two spaces between. The checks that expect
// no such line search for the shorter "Logging reconfigured", which also matches if another logger
// wrote it.
const char* kReconfigured = "backend.modules.settings.routes  Logging reconfigured via settings update";

}  // namespace

TEST(SettingsApi, FreshDatabaseAnswersTheDefaultsInOrder) {
  ServerHarness server;
  auto r = server.get("/api/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  // The answer so far, pinned: a new key is answered after these and moves none of them.
  json::object pinned = {
      {"drovale_server_url", config::DEFAULT_SERVICE_URL},
      {"theme", "dark"},
      {"language", "ru"},
      {"log_level", "INFO"},
      {"log_max_bytes", 10485760},
      {"log_backup_count", 5},
      {"client_id", ""},
      {"client_private_key", ""},
      {"disclaimer_accepted", false},
      {"investigation_engine", "service"},
      {"local_model_url", ""},
      {"local_model_name", ""},
      {"local_model_api_key_set", false},
      {"local_max_steps", 30},
  };
  auto got = r.json().as_object();
  std::vector<std::string> order, pinned_order, declared_order;
  for (auto& m : got) order.emplace_back(m.key());
  for (auto& m : pinned) pinned_order.emplace_back(m.key());
  ASSERT_GE(order.size(), pinned_order.size());
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(pinned_order.size())),
            pinned_order);
  for (auto& [key, value] : pinned) EXPECT_EQ(got.at(key), value) << key;
  // Every declared key, in the table's order: its default, a secret as not set.
  json::object declared;
  for (const auto& key : database::SETTING_KEYS()) {
    declared_order.push_back(database::answered_name(key));
    declared[database::answered_name(key)] = key.secret ? json::value(false) : key.initial;
  }
  EXPECT_EQ(order, declared_order);
  EXPECT_EQ(got, declared);
}

TEST(SettingsApi, ChangesAreStoredInAsciiFormAndAnsweredBack) {
  ServerHarness server;
  auto r = server.put("/api/settings",
                      R"({"theme": "light", "language": "Язык 😀", "client_id": "", "log_level": null,
                          "disclaimer_accepted": true, "misspelt_key": 1})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto got = r.json().as_object();
  EXPECT_EQ(got.at("theme"), "light");
  EXPECT_EQ(got.at("language"), "Язык 😀");
  EXPECT_EQ(got.at("disclaimer_accepted"), true);
  EXPECT_EQ(got.at("log_level"), "INFO");  // null is "not given"
  // An unknown key is dropped, not refused: the request still ends with 200, and the key appears
  // neither in the answer nor in the table.
  EXPECT_FALSE(got.contains("misspelt_key"));
  EXPECT_EQ(stored(server, "theme"), "\"light\"");
  EXPECT_EQ(stored(server, "language"), "\"\\u042f\\u0437\\u044b\\u043a \\ud83d\\ude00\"");
  EXPECT_EQ(stored(server, "disclaimer_accepted"), "true");
  EXPECT_EQ(stored(server, "client_id"), "\"\"");
  EXPECT_EQ(stored(server, "misspelt_key"), "<no row>");
  // A change is answered with the whole record, so a read straight after it must give the same
  // document.
  EXPECT_EQ(server.get("/api/settings").json(), r.json());
  // Theme alone does not touch logging.
  EXPECT_EQ(count(server.log_text(), "Logging reconfigured"), 0u);
}

TEST(SettingsApi, EmptyChangeWritesNothing) {
  ServerHarness server;
  auto before = server.get("/api/settings").json();
  auto r = server.put("/api/settings", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), before);
  EXPECT_EQ(count(server.log_text(), "Logging reconfigured"), 0u);
}

TEST(SettingsApi, InvalidBodiesAnswer422AndWriteNothing) {
  ServerHarness server;
  // Several bodies pair a valid theme with an invalid field. The theme must still be "dark" after
  // all of them, which shows that one bad field refuses the whole body. 9223372036854775807 fits a
  // signed 64-bit integer, so it has to be refused by the bound and not by the number parsing;
  // 1099511627777 is 2^40 + 1.
  const char* bodies[] = {
      R"({"log_max_bytes": 0, "theme": "light"})",
      R"({"log_backup_count": -3})",
      // Beyond the bounds: a rotation would otherwise walk this many names.
      R"({"log_max_bytes": 1, "log_backup_count": 9223372036854775807})",
      R"({"log_backup_count": 1001, "theme": "light"})",
      R"({"log_max_bytes": 1099511627777})",
      R"({"disclaimer_accepted": "maybe", "theme": "light"})",
      R"({"log_max_bytes": "lots"})",
      R"(["theme"])",
      "not json",
  };
  for (const char* body : bodies) {
    auto r = server.put("/api/settings", body);
    EXPECT_EQ(r.status, 422) << body << " -> " << r.body;
    auto detail = r.json().at("detail").as_array();
    ASSERT_FALSE(detail.empty()) << body;
    // Each refusal locates its first error under "body", even where the body is an array or no
    // JSON at all.
    EXPECT_EQ(detail[0].at("loc").as_array().front(), "body");
  }
  auto r = server.put("/api/settings", R"({"log_max_bytes": 0})");
  EXPECT_EQ(r.json().at("detail").at(0).at("loc"), json::parse(R"(["body", "log_max_bytes"])"));
  // Read once after all the requests to the same server, so a write by any of them would show
  // here.
  EXPECT_EQ(stored(server, "theme"), "\"dark\"");
  EXPECT_EQ(stored(server, "log_max_bytes"), "10485760");
  EXPECT_EQ(count(server.log_text(), "Logging reconfigured"), 0u);
}

// What the declaration of each key promises, through the API: a change of the key's type is
// written in stored form and answered back (a secret only as set or not), another type and a
// value beyond a bound answer 422 naming the key, and only logging keys reconfigure logging.
TEST(SettingsApi, EveryDeclaredKeyIsChangedAndRefusedAsDeclared) {
  ServerHarness server;
  auto put = [&](std::string_view key, const json::value& v) {
    return server.put("/api/settings", json::serialize(json::object{{key, v}}));
  };
  auto expect_refused = [&](std::string_view key, const json::value& v, std::string_view type) {
    auto r = put(key, v);
    ASSERT_EQ(r.status, 422) << key << " = " << json::serialize(v) << " -> " << r.body;
    auto error = r.json().at("detail").at(0);
    EXPECT_EQ(error.at("loc"), (json::array{"body", key})) << key;
    EXPECT_EQ(std::string_view(error.at("type").as_string()), type) << key;
  };
  std::size_t logging_keys = 0;
  for (const auto& key : database::SETTING_KEYS()) {
    const std::string name(key.name);
    json::value changed = key.initial.is_string() ? json::value(name + "-changed")
                          : key.initial.is_bool() ? json::value(!key.initial.get_bool())
                                                  : json::value(key.initial.get_int64() + 1);
    if (!key.change_one_of.empty()) changed = key.change_one_of.back();
    if (key.name == "log_level") changed = "DEBUG";  // a level the logging knows
    auto r = put(name, changed);
    ASSERT_EQ(r.status, 200) << name << " -> " << r.body;
    EXPECT_EQ(stored(server, name), database::stored_form(changed)) << name;
    if (key.secret) {
      EXPECT_FALSE(r.json().as_object().contains(name)) << name;
      EXPECT_EQ(r.json().at(database::answered_name(key)), true) << name;
    } else {
      EXPECT_EQ(r.json().at(name), changed) << name;
    }
    if (key.logging) ++logging_keys;

    if (key.initial.is_string()) expect_refused(name, 5, "string_type");
    if (key.initial.is_bool()) expect_refused(name, "maybe", "bool_parsing");
    if (key.initial.is_int64()) expect_refused(name, "many", "int_parsing");
    if (key.at_least) expect_refused(name, *key.at_least - 1, "greater_than_equal");
    if (key.change_at_most) {
      expect_refused(name, *key.change_at_most + 1, "less_than_equal");
      EXPECT_EQ(put(name, *key.change_at_most).status, 200) << name;
    }
    if (!key.change_one_of.empty()) expect_refused(name, "none-of-them", "literal_error");
    EXPECT_EQ(put(name, key.initial).status, 200) << name;
    EXPECT_EQ(stored(server, name), database::stored_form(key.initial)) << name;
  }
  // The log writes in order: once this last line is in, every earlier one is.
  ASSERT_EQ(put("log_level", "info").status, 200);
  ASSERT_TRUE(server.wait_for_log("Logging configured: level=info "));
  // Each logging key was changed three or four times (changed, at most, back to the default).
  std::size_t expected = 0;
  for (const auto& key : database::SETTING_KEYS())
    if (key.logging) expected += key.change_at_most ? 3 : 2;
  EXPECT_EQ(count(server.log_text(), kReconfigured), expected + 1);
  EXPECT_EQ(logging_keys, 3u);
}

TEST(SettingsApi, LoggingChangeReconfiguresWithAllThreeStoredValues) {
  ServerHarness server;
  auto r = server.put("/api/settings", R"({"log_backup_count": 2})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(server.wait_for_log(kReconfigured));
  r = server.put("/api/settings", R"({"log_level": "warning"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // The new level drops the INFO line that would say so; WARNING is stored as given.
  EXPECT_EQ(count(server.log_text(), kReconfigured), 1u);
  EXPECT_EQ(stored(server, "log_level"), "\"warning\"");
  r = server.put("/api/settings", R"({"log_level": "debug", "log_max_bytes": 400})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Small files and two backups: the stored values apply together.
  for (int i = 0; i < 20; ++i) server.put("/api/settings", R"({"log_level": "DEBUG"})");
  // The log's own thread rotates, soon after the answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(server.log_dir() / "app.log.2") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(server.log_dir() / "app.log.2"));
  EXPECT_FALSE(std::filesystem::exists(server.log_dir() / "app.log.3"));
}

TEST(SettingsApi, StoredValueThatBreaksTheRecordFailsUntilRepaired) {
  ServerHarness server;
  {
    // The inner scope commits and closes this connection before the server is asked, so the
    // requests below meet the changed rows with no lock left over.
    database::Connection c(server.db_path());
    // 0 is a valid JSON number but lies below the minimum of 1, so the row can be read while the
    // record built from it is refused.
    c.execute("UPDATE settings SET value = '0' WHERE key = 'log_backup_count'");
    c.execute("UPDATE settings SET value = 'plain words' WHERE key = 'theme'");  // not JSON: read as text
    c.commit();
  }
  EXPECT_EQ(server.get("/api/settings").status, 500);
  auto r = server.put("/api/settings", R"({"language": "en"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(stored(server, "language"), "\"en\"");  // committed before the answer failed
  // The repair works through the API because the new value replaces the bad row before the record
  // is read back for the answer.
  r = server.put("/api/settings", R"({"log_backup_count": 4})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("theme"), "plain words");
}

TEST(SettingsApi, ValueStoredBeyondTheChangeBoundStillReads) {
  // Saved while changes were unbounded: the settings must stay readable and changeable.
  ServerHarness server;
  {
    database::Connection c(server.db_path());
    // 5000 would be refused in a change, as 1001 is above. The upper bound applies to what a
    // request sends, not to what is already stored.
    c.execute("UPDATE settings SET value = '5000' WHERE key = 'log_backup_count'");
    c.commit();
  }
  auto r = server.get("/api/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("log_backup_count"), 5000);
  // Changing another field must not check the stored 5000 against the bound for changes.
  r = server.put("/api/settings", R"({"theme": "light"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("log_backup_count"), 5000);
}

TEST(SettingsApi, LockedDatabaseEnds500WithNothingHalfWritten) {
  ServerHarness server;
  database::Connection holder(server.db_path());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, before any statement writes, so the server
  // cannot write until the rollback below.
  holder.execute_script("BEGIN IMMEDIATE");
  auto r = server.put("/api/settings", R"({"theme": "light", "language": "en"})");
  EXPECT_EQ(r.status, 500);
  holder.rollback();
  EXPECT_EQ(stored(server, "theme"), "\"dark\"");
  // Two fields were sent, so a change that got through only in part would show in one of these
  // rows.
  EXPECT_EQ(stored(server, "language"), "\"ru\"");
  EXPECT_EQ(server.get("/api/settings").status, 200);  // the server goes on
}
