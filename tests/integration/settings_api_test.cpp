// GET/PUT /api/settings through the real server: defaults, partial changes, stored form,
// validation, logging reconfiguration, stored values that break the record, a locked database.
#include "backend/config.hpp"
#include "backend/storage/connection.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace drovale;
using drovale::testing::ServerHarness;
namespace json = boost::json;

namespace {

std::string stored(const ServerHarness& s, const std::string& key) {
  database::Connection c(s.db_path());
  auto row = c.query_one("SELECT value FROM settings WHERE key = ?", {key});
  return row ? row.value()["value"].as_text() : "<no row>";
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const char* kReconfigured = "backend.modules.settings.routes  Logging reconfigured via settings update";

}  // namespace

TEST(SettingsApi, FreshDatabaseAnswersTheDefaultsInOrder) {
  ServerHarness server;
  auto r = server.get("/api/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  json::object expected = {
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
  EXPECT_EQ(got, expected);
  std::vector<std::string> order;
  for (auto& m : got) order.emplace_back(m.key());
  EXPECT_EQ(order.front(), "drovale_server_url");
  EXPECT_EQ(order.back(), "local_max_steps");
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
  EXPECT_FALSE(got.contains("misspelt_key"));
  EXPECT_EQ(stored(server, "theme"), "\"light\"");
  EXPECT_EQ(stored(server, "language"), "\"\\u042f\\u0437\\u044b\\u043a \\ud83d\\ude00\"");
  EXPECT_EQ(stored(server, "disclaimer_accepted"), "true");
  EXPECT_EQ(stored(server, "client_id"), "\"\"");
  EXPECT_EQ(stored(server, "misspelt_key"), "<no row>");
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
    EXPECT_EQ(detail[0].at("loc").as_array().front(), "body");
  }
  auto r = server.put("/api/settings", R"({"log_max_bytes": 0})");
  EXPECT_EQ(r.json().at("detail").at(0).at("loc"), json::parse(R"(["body", "log_max_bytes"])"));
  EXPECT_EQ(stored(server, "theme"), "\"dark\"");
  EXPECT_EQ(stored(server, "log_max_bytes"), "10485760");
  EXPECT_EQ(count(server.log_text(), "Logging reconfigured"), 0u);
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
    database::Connection c(server.db_path());
    c.execute("UPDATE settings SET value = '0' WHERE key = 'log_backup_count'");
    c.execute("UPDATE settings SET value = 'plain words' WHERE key = 'theme'");  // not JSON: read as text
    c.commit();
  }
  EXPECT_EQ(server.get("/api/settings").status, 500);
  auto r = server.put("/api/settings", R"({"language": "en"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(stored(server, "language"), "\"en\"");  // committed before the answer failed
  r = server.put("/api/settings", R"({"log_backup_count": 4})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("theme"), "plain words");
}

TEST(SettingsApi, ValueStoredBeyondTheChangeBoundStillReads) {
  // Saved while changes were unbounded: the settings must stay readable and changeable.
  ServerHarness server;
  {
    database::Connection c(server.db_path());
    c.execute("UPDATE settings SET value = '5000' WHERE key = 'log_backup_count'");
    c.commit();
  }
  auto r = server.get("/api/settings");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("log_backup_count"), 5000);
  r = server.put("/api/settings", R"({"theme": "light"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("log_backup_count"), 5000);
}

TEST(SettingsApi, LockedDatabaseEnds500WithNothingHalfWritten) {
  ServerHarness server;
  database::Connection holder(server.db_path());
  holder.execute_script("BEGIN IMMEDIATE");
  auto r = server.put("/api/settings", R"({"theme": "light", "language": "en"})");
  EXPECT_EQ(r.status, 500);
  holder.rollback();
  EXPECT_EQ(stored(server, "theme"), "\"dark\"");
  EXPECT_EQ(stored(server, "language"), "\"ru\"");
  EXPECT_EQ(server.get("/api/settings").status, 200);  // the server goes on
}
