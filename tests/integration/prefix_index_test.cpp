// The prefix index of the full-text tables on a file made by an earlier version: built once by
// the first start, in a transaction, so a start killed half way (SIGKILL) leaves the file whole
// and the next start completes the work without losing a row.
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "tests/support/server_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using drovale::database::Connection;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;
using namespace std::chrono_literals;

namespace {

constexpr int kMessages = 100000;

// Today's schema without the prefix option and without what follows the triggers: what an
// earlier version created.
std::string older_schema() {
  std::string ddl(drovale::database::DDL);
  for (std::size_t p; (p = ddl.find(", prefix='2 3'")) != std::string::npos;) ddl.erase(p, 14);
  return ddl.substr(0, ddl.find("\n-- The chats list pages"));
}

std::int64_t count(Connection& c, const std::string& from) {
  return c.query_one("SELECT count(*) FROM " + from).value()[0].as_int();
}

bool has_prefix_index(Connection& c) {
  return c.query_one("SELECT sql FROM sqlite_master WHERE name = 'fts_messages'").value()[0].as_text().find("prefix=") !=
         std::string::npos;
}

TEST(PrefixIndex, AStartKilledDuringTheRebuildIsCompletedByTheNext) {
  const fs::path root = drovale::testing::make_temp_dir("prefix-index-");
  const fs::path data = root / "data";
  fs::create_directories(data);
  {
    Connection c(data / "app.db");
    c.execute_script(older_schema());
    c.execute_script(
        "BEGIN;"
        "INSERT INTO projects (name, path, app_version) VALUES ('p', '/p', '0.10.0');"
        "INSERT INTO chats (project_id, title, app_version) VALUES (1, 'kept', '0.10.0');"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(kMessages) + ") "
        "INSERT INTO messages (chat_id, role, content, app_version) "
        "SELECT 1, 'user', 'wombat burrow number ' || x || ' quokka ' || (x * 7919 % 1000), '0.10.0' FROM n;"
        "COMMIT;");
  }

  ServerOptions first;
  first.data_dir = data;
  first.log_dir = root / "log1";
  first.wait_ready = false;
  bool interrupted = false;
  {
    ServerHarness server(first);
    ASSERT_TRUE(server.wait_for_log("Rebuilding full-text index fts_messages with a prefix index", 60s)) << server.output();
    EXPECT_EQ(server.kill(), drovale::testing::kKilledStatus);
  }
  {
    // Told by the file, not the log: a fast machine may commit the rebuild before the kill, and
    // its log line may still be on the way. Either way the file is whole.
    Connection c(data / "app.db");
    interrupted = !has_prefix_index(c);
    EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH 'wombat'"), kMessages);
  }

  ServerOptions second = first;
  second.log_dir = root / "log2";
  second.wait_ready = true;
  second.ready_timeout = 120s;
  {
    ServerHarness server(second);
    // A fast machine may have finished the rebuild before the kill: then this start finds it done.
    if (interrupted) {
      EXPECT_TRUE(server.wait_for_log("Full-text index fts_messages rebuilt: rows=100000 ", 30s)) << server.log_text();
    }
  }
  {
    Connection c(data / "app.db");
    EXPECT_TRUE(has_prefix_index(c));
    EXPECT_EQ(count(c, "messages"), kMessages);
    EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH 'wombat bu*'"), kMessages);
    EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH 'number 4242'"), 1);
    EXPECT_NO_THROW(c.execute("INSERT INTO fts_messages(fts_messages, rank) VALUES ('integrity-check', 1)"));
  }

  // A further start finds the work done.
  ServerOptions third = second;
  third.log_dir = root / "log3";
  {
    ServerHarness server(third);
    EXPECT_TRUE(server.wait_for_log("Database initialised at", 30s));
    EXPECT_EQ(server.log_text().find("Rebuilding full-text index"), std::string::npos);
  }
  fs::remove_all(root);
}

}  // namespace
