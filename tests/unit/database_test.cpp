// Storage: schema, idempotent initialisation, stored defaults byte for byte, upgrades of an
// older file, settings decoding, constraints, cascades with the full-text tables, permissions,
// and the awaitable per-request handle.
#include "backend/config.hpp"
#include "backend/database.hpp"
#include "backend/logging_setup.hpp"
#include "backend/runtime.hpp"
#include "tests/support/env.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <sqlite3.h>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace drovale;
using database::Connection;

namespace {

#if defined(_WIN32)
// The access list of `p` in the system's text form ("D:P(A;OICI;FA;;;S-1-5-...)").
std::string access_list(const fs::path& p) {
  // Windows allocates the descriptor and, further down, the text. Both belong to this function and
  // go back through LocalFree, which accepts null, so a conversion that yields no text needs no
  // separate path.
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The marker returned on failure holds no "(", so the permission test finds no user entry in it
  // and fails, printing the marker as its reason.
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return "<unreadable>";
  }
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  std::string out = text ? platform::from_wide(text) : "<none>";
  LocalFree(text);
  LocalFree(sd);
  return out;
}
#endif

// Gives each test a folder of its own, named after the process id and the test, so that test
// processes running side by side do not share a database. SetUp leaves the "data" subfolder
// uncreated: init_db has to make it, and a test that opens a Connection first must create it
// itself.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Letters outside any one code page and a space: the database and the log must still work.
    dir_ = fs::temp_directory_path() / platform::utf8_path("drovale-db-данные 数据-" + std::to_string(::getpid()) + "-" +
                                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left. This overload throws, so
    // a folder that cannot be emptied fails the test here and not later with stale rows.
    fs::remove_all(dir_);
    db_path_ = dir_ / "data" / "app.db";
  }
  void TearDown() override {
    std::error_code ec;  // on Windows the files that idle connections or the log hold open stay
    fs::remove_all(dir_, ec);
  }

  std::vector<std::string> columns(Connection& c, const std::string& table) {
    std::vector<std::string> out;
    for (auto& r : c.query("PRAGMA table_info(" + table + ")")) out.push_back(r["name"].as_text());
    return out;
  }
  // `sql` is what follows FROM: a table and, if wanted, a WHERE clause with its placeholders
  // filled from `p`. count(*) without grouping yields one row even for an empty table, so value()
  // has something to return.
  std::int64_t count(Connection& c, const std::string& sql, const database::Params& p = {}) {
    return c.query_one("SELECT count(*) AS n FROM " + sql, p).value()["n"].as_int();
  }
  // Leaves the insert uncommitted, so a caller that wants another connection to see the row must
  // commit. The path has to be new, since a repeated one is refused.
  std::int64_t add_project(Connection& c, const std::string& name, const std::string& path) {
    return c.execute("INSERT INTO projects (name, path, app_version) VALUES (?, ?, '0.10.1')", {name, path})
        .last_insert_rowid;
  }
  // The project must already exist, or the foreign key refuses the row. Like add_project, it
  // leaves the commit to the caller.
  std::int64_t add_chat(Connection& c, std::int64_t project, const std::string& title) {
    return c.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, ?, '0.10.1')", {project, title})
        .last_insert_rowid;
  }

  fs::path dir_, db_path_;
};


// The order counts, because whole vectors are compared. SQLite appends added columns at the end,
// so session_id and the rating columns follow app_version both in a fresh file and in an upgraded
// one.
const std::vector<std::string> kChatColumns = {"id", "project_id", "title", "created_at", "updated_at",
                                               "app_version", "session_id", "rating", "rating_comment",
                                               "rating_contact", "rated_at"};

}  // namespace

TEST_F(DatabaseTest, FreshFileGetsSchemaMetaAndDefaultRowsInStoredForm) {
  database::init_db(db_path_);
  Connection c(db_path_);
  EXPECT_EQ(columns(c, "chats"), kChatColumns);
  EXPECT_EQ(columns(c, "messages").back(), "engine");
  EXPECT_EQ(columns(c, "messages").size(), 15u);
  EXPECT_EQ(c.query_one("PRAGMA journal_mode").value()[0].as_text(), "wal");
  auto meta = c.query("SELECT schema_version, app_version FROM _meta");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0]["schema_version"].as_int(), 2);
  EXPECT_EQ(meta[0]["app_version"].as_text(), config::APP_VERSION);
  EXPECT_EQ(count(c, "sqlite_master WHERE type = 'trigger'"), 9);

  // Sorting by rowid gives the order of insertion, which is what the two comparisons below check
  // along with the texts.
  std::vector<std::pair<std::string, std::string>> rows;
  for (auto& r : c.query("SELECT key, value FROM settings ORDER BY rowid"))
    rows.emplace_back(r["key"].as_text(), r["value"].as_text());
  // The rows so far, pinned: a new key adds its row after them and moves none of them.
  const std::vector<std::pair<std::string, std::string>> pinned = {
      {"drovale_server_url", "\"" + std::string(config::DEFAULT_SERVICE_URL) + "\""},
      {"theme", "\"dark\""},
      {"language", "\"ru\""},
      {"log_level", "\"INFO\""},
      {"log_max_bytes", "10485760"},
      {"disclaimer_accepted", "false"},
      {"log_backup_count", "5"},
      {"client_id", "\"\""},
      {"client_private_key", "\"\""},
      {"investigation_engine", "\"service\""},
      {"local_model_url", "\"\""},
      {"local_model_name", "\"\""},
      {"local_model_api_key", "\"\""},
      {"local_max_steps", "30"},
  };
  // Has to stop the test when rows are missing: the next check builds a range of pinned.size()
  // elements from rows.begin(), which would run past the end of a shorter vector.
  ASSERT_GE(rows.size(), pinned.size());
  EXPECT_EQ(decltype(rows)(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(pinned.size())), pinned);
  // Every declared key has its default row, in stored form.
  std::vector<std::pair<std::string, std::string>> declared;
  // stored_form turns a value into the JSON text kept in the table, so the string dark becomes
  // "dark" with its quotes while 30 stays 30. The comparison below then covers the full list,
  // including keys added after the pinned ones.
  for (const auto& d : database::DEFAULT_SETTINGS()) declared.emplace_back(d.key, database::stored_form(d.value));
  EXPECT_EQ(rows, declared);
  EXPECT_EQ(declared.size(), database::SETTING_KEYS().size());
  EXPECT_TRUE(config::DEFAULT_SERVICE_URL.starts_with("https://"));
  EXPECT_TRUE(config::DEFAULT_SERVICE_URL.ends_with("/public/investigations"));
}

TEST_F(DatabaseTest, SecondRunChangesNothingAndKeepsUserValues) {
  test::set_env("AI_DROVALE_LOG_DIR", dir_ / "logs");
  logging::set_console_copy(false);
  logging::setup_logging();
  database::init_db(db_path_);
  {
    // The inner scope closes this connection before the second init_db, which therefore meets a
    // committed user value and no open transaction.
    Connection c(db_path_);
    c.execute("UPDATE settings SET value = '\"light\"' WHERE key = 'theme'");
    c.commit();
  }
  database::init_db(db_path_);
  // The log is read from disk right after this, so pending lines have to be written first;
  // otherwise the count of migrations could come out too low.
  ASSERT_TRUE(logging::flush());
  std::ifstream in(dir_ / "logs" / "app.log");
  std::stringstream ss;
  ss << in.rdbuf();
  auto log = ss.str();
  std::size_t migrations = 0;
  for (auto p = log.find("Migration: added column"); p != std::string::npos; p = log.find("Migration: added column", p + 1))
    ++migrations;
  // A fresh file also gets these columns through the migration step, not from its CREATE
  // statements, hence seven lines even without an older file. A second run that added them again
  // would raise the number.
  EXPECT_EQ(migrations, 7u);  // all from the first run
  EXPECT_NE(log.find("INFO     backend.database  Migration: added column chats.session_id"), std::string::npos);
  EXPECT_NE(log.find("backend.database  Database initialised at " + platform::path_text(db_path_)), std::string::npos);

  Connection c(db_path_);
  EXPECT_EQ(count(c, "settings"), static_cast<std::int64_t>(database::SETTING_KEYS().size()));
  EXPECT_EQ(count(c, "_meta"), 1);
  EXPECT_EQ(c.query_one("SELECT value FROM settings WHERE key = 'theme'").value()[0].as_text(), "\"light\"");
}

TEST_F(DatabaseTest, OlderFileIsUpgradedKeepingItsRows) {
  // SQLite creates a missing file but not a missing folder, and here a plain connection opens the
  // file before init_db has had a chance to make the folder.
  fs::create_directories(db_path_.parent_path());
  {
    // An earlier version's file: no migrated columns, an old _meta row, some settings.
    Connection c(db_path_);
    // The file is deliberately uneven: chats already has session_id but no rating columns, and
    // there is no messages table at all. The upgrade therefore has to look at what is present and
    // add just the rest.
    c.execute_script(R"(
      CREATE TABLE _meta (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, app_version TEXT NOT NULL,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
      INSERT INTO _meta (schema_version, app_version, created_at) VALUES (1, '0.9.0', '2024-01-01 00:00:00');
      CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, app_version TEXT NOT NULL);
      CREATE TABLE chats (id INTEGER PRIMARY KEY AUTOINCREMENT,
        project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, title TEXT NOT NULL,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        app_version TEXT NOT NULL, session_id TEXT);
      CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      INSERT INTO settings VALUES ('theme', '"light"');
      INSERT INTO projects (name, path, app_version) VALUES ('old', '/old', '0.9.0');
      INSERT INTO chats (project_id, title, app_version, session_id) VALUES (1, 'kept', '0.9.0', 's-1');
    )");
  }
  database::init_db(db_path_);
  Connection c(db_path_);
  EXPECT_EQ(columns(c, "chats"), kChatColumns);
  auto chat = c.query_one("SELECT title, session_id, rating FROM chats").value();
  EXPECT_EQ(chat["title"].as_text(), "kept");
  EXPECT_EQ(chat["session_id"].as_text(), "s-1");
  // The column was added after the row was written and has no default, so the old chat reads as
  // unrated.
  EXPECT_TRUE(chat["rating"].is_null());
  auto meta = c.query_one("SELECT schema_version, app_version, created_at FROM _meta").value();
  EXPECT_EQ(meta["schema_version"].as_int(), 2);
  EXPECT_EQ(meta["app_version"].as_text(), config::APP_VERSION);
  // The old creation time shows that the _meta row was updated in place; deleting and reinserting
  // it would have stamped the current time.
  EXPECT_EQ(meta["created_at"].as_text(), "2024-01-01 00:00:00");
  // The file came with one setting. The missing keys were filled in around it, and the check below
  // shows that its value "light" was not replaced by the default.
  EXPECT_EQ(count(c, "settings"), static_cast<std::int64_t>(database::SETTING_KEYS().size()));
  EXPECT_EQ(c.query_one("SELECT value FROM settings WHERE key = 'theme'").value()[0].as_text(), "\"light\"");
}

TEST_F(DatabaseTest, SettingsAreDecodedOrKeptAsRawText) {
  database::init_db(db_path_);
  Connection c(db_path_);
  // All but one of these are JSON texts. The bare word dark is not, so it must come back as the
  // raw string, equal to what the quoted form decodes to.
  const std::pair<const char*, const char*> stored[] = {
      {"n", "10"}, {"quoted", "\"dark\""}, {"bare", "dark"}, {"flag", "false"},
      {"name", "\"\\u0418\\u0432\\u0430\\u043d \\ud83d\\ude00\""}, {"list", "[1, {\"a\": null}]"},
  };
  for (auto [k, v] : stored) c.execute("INSERT INTO settings (key, value) VALUES (?, ?)", {k, v});
  // A value nested deeper than the JSON reader's default limit of 32 is still JSON, not text.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  c.execute("INSERT INTO settings (key, value) VALUES ('deep', ?)", {deep});
  auto s = database::get_all_settings(c);
  EXPECT_EQ(s.at("n"), boost::json::value(10));
  EXPECT_EQ(s.at("quoted"), boost::json::value("dark"));
  EXPECT_EQ(s.at("bare"), boost::json::value("dark"));
  EXPECT_EQ(s.at("flag"), boost::json::value(false));
  EXPECT_EQ(s.at("name"), boost::json::value("Иван 😀"));
  EXPECT_EQ(boost::json::serialize(s.at("list")), "[1,{\"a\":null}]");
  EXPECT_TRUE(s.at("deep").is_array());
  EXPECT_EQ(s.begin()->key(), "drovale_server_url");  // insertion order of a fresh table
  EXPECT_EQ(database::stored_form(boost::json::value("Иван 😀")), "\"\\u0418\\u0432\\u0430\\u043d \\ud83d\\ude00\"");
}

TEST_F(DatabaseTest, ConstraintsAreEnforced) {
  database::init_db(db_path_);
  Connection c(db_path_);
  auto chat = add_chat(c, add_project(c, "p", "/p"), "t");
  // Varies just the role and the confidence and keeps the other values valid, so a refusal can be
  // traced to one of these two.
  auto insert = [&](database::Param role, database::Param confidence) {
    c.execute("INSERT INTO messages (chat_id, role, content, confidence, app_version) VALUES (?, ?, 'x', ?, '0.10.1')",
              {chat, role, confidence});
  };
  EXPECT_NO_THROW(insert("assistant", nullptr));
  EXPECT_NO_THROW(insert("user", "high"));
  // Each pair has one bad half: the role in the first, the confidence in the second. If both were
  // bad, one check could be missing without the test noticing.
  for (auto [role, conf] : {std::pair{"robot", "high"}, {"user", "sure"}}) {
    try {
      insert(role, conf);
      ADD_FAILURE() << role << " " << conf;
    } catch (const database::DbError& e) {
      // Separates a refusal by the schema from other database errors, such as a lock or a mistake
      // in the statement, which would also land in this handler.
      EXPECT_TRUE(e.is_constraint()) << e.what();
    }
  }
  EXPECT_THROW(add_project(c, "again", "/p"), database::DbError);
  // SQLite leaves foreign keys off unless a connection turns them on, so this also shows that
  // opening a Connection does so.
  EXPECT_THROW(add_chat(c, 999, "orphan"), database::DbError);  // foreign keys are on
}

TEST_F(DatabaseTest, CascadesClearTheFullTextTablesAndUpdatesKeepThemInStep) {
  database::init_db(db_path_);
  Connection c(db_path_);
  auto project = add_project(c, "Frobnicator", "/f");
  auto chat = add_chat(c, project, "Quokka title");
  c.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'user', 'wombat text', 'x')", {chat});
  c.commit();
  EXPECT_EQ(count(c, "fts_projects WHERE fts_projects MATCH 'Frobnicator'"), 1);  // right after the insert

  // Touches a column that is not indexed; the title must still be found afterwards. The search
  // word is lower case although the title has a capital, as matching ignores case.
  c.execute("UPDATE chats SET updated_at = '2030-01-01 00:00:00' WHERE id = ?", {chat});
  EXPECT_EQ(count(c, "fts_chats WHERE fts_chats MATCH 'quokka'"), 1);
  c.execute("UPDATE chats SET title = 'Renamed' WHERE id = ?", {chat});
  EXPECT_EQ(count(c, "fts_chats WHERE fts_chats MATCH 'quokka'"), 0);
  EXPECT_EQ(count(c, "fts_chats WHERE fts_chats MATCH 'renamed'"), 1);

  // Removes one row and relies on the cascade for the chat and its message. Full-text tables have
  // no foreign keys, so their entries disappear only if the delete triggers also fire for cascaded
  // rows.
  c.execute("DELETE FROM projects WHERE id = ?", {project});
  c.commit();
  EXPECT_EQ(count(c, "chats"), 0);
  EXPECT_EQ(count(c, "messages"), 0);
  for (auto q : {"fts_messages WHERE fts_messages MATCH 'wombat'", "fts_chats WHERE fts_chats MATCH 'renamed'",
                 "fts_projects WHERE fts_projects MATCH 'frobnicator'"})
    EXPECT_EQ(count(c, q), 0) << q;
  // Ids are never reused.
  EXPECT_GT(add_project(c, "next", "/n"), project);
}

TEST_F(DatabaseTest, DataFolderAndFileArePrivate) {
  database::init_db(db_path_);
#if defined(_WIN32)
  // Only the user's own entry, none inherited from the parent folder. Wine keeps no access list it
  // is given: it makes the folder mode 0700 and shows that as the user's entry and the system's.
  const bool wine = drovale::test::under_wine();
  for (const auto& p : {db_path_.parent_path(), db_path_}) {
    const std::string dacl = access_list(p);
    if (!wine) {
      // "D:" opens the access list and "P" marks it protected, meaning that entries of the parent
      // folder are not inherited.
      EXPECT_TRUE(dacl.starts_with("D:P(")) << dacl;
    }
    int user_entries = 0;
    // Walks the parenthesised entries. The account is the field after the last semicolon:
    // "A;OICI;FA;;;S-1-5-21-..." gives "S-1-5-21-...".
    for (std::size_t open = dacl.find('('); open != std::string::npos; open = dacl.find('(', open + 1)) {
      const std::string entry = dacl.substr(open + 1, dacl.find(')', open) - open - 1);
      const std::string sid = entry.substr(entry.rfind(';') + 1);
      // SIDs with this prefix belong to accounts of a machine or domain, while built-in groups use
      // other forms. "SY" is the local system account, accepted under Wine alone.
      if (sid.starts_with("S-1-5-21-")) ++user_entries;
      else EXPECT_TRUE(wine && sid == "SY") << dacl;
    }
    EXPECT_EQ(user_entries, 1) << dacl;
  }
  return;
#endif
  // Masks off the set-id and sticky bits, so that just the nine permission bits are compared: 0700
  // for the folder, 0600 for the file.
  auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(perms(db_path_.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(perms(db_path_), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DatabaseTest, UncommittedWorkIsRolledBackWhenTheHandleCloses) {
  database::init_db(db_path_);
  // The lambda is called at once, but its capture lives in the closure and not in the coroutine's
  // frame. The closure is a temporary of this full expression, so it lasts until block_on returns.
  runtime::block_on(([this]() -> asio::awaitable<void> {
    {
      auto db = co_await database::open_db(db_path_);
      co_await db.execute("UPDATE settings SET value = '\"light\"' WHERE key = 'theme'");
      // The handle that made the change sees it before any commit, which proves that the update
      // ran and that its later absence comes from the rollback.
      auto inside = co_await db.query_one("SELECT value FROM settings WHERE key = 'theme'");
      EXPECT_EQ(inside.value()["value"].as_text(), "\"light\"");
    }  // no commit
    {
      // This write also needs the first handle's lock to be gone. "blue" differs from both the
      // default and the abandoned "light", so the final read shows which write survived.
      auto db = co_await database::open_db(db_path_);
      co_await db.execute("UPDATE settings SET value = '\"blue\"' WHERE key = 'theme'");
      co_await db.commit();
    }
    auto db = co_await database::open_db(db_path_);
    auto s = co_await database::get_all_settings(db);
    EXPECT_EQ(s.at("theme"), boost::json::value("blue"));
  })());
}

TEST_F(DatabaseTest, LockedDatabaseFailsTheWriteAfterTheBusyWaitWithNothingWritten) {
  database::init_db(db_path_);
  Connection holder(db_path_);
  // Takes the write lock straight away without changing anything, so the other connection fails on
  // the lock and not on a conflict over data.
  holder.execute_script("BEGIN IMMEDIATE");
  bool busy = false;
  runtime::block_on(([&]() -> asio::awaitable<void> {
    auto db = co_await database::open_db(db_path_);
    try {
      // The exception leaves the function before its commit, so neither row may remain. The last
      // check looks for both keys, to catch a half-finished write as well.
      co_await db.run([](Connection& c) {
        c.execute("INSERT INTO settings (key, value) VALUES ('a', '1')");
        c.execute("INSERT INTO settings (key, value) VALUES ('b', '2')");
        c.commit();
      });
    } catch (const database::DbError& e) {
      busy = e.is_busy();
    }
  })());
  // Ends the holder's transaction, so the count below reads the current state of the file and not
  // an older snapshot.
  holder.rollback();
  EXPECT_TRUE(busy);
  EXPECT_EQ(count(holder, "settings WHERE key IN ('a', 'b')"), 0);
}

TEST_F(DatabaseTest, ReusedConnectionsFollowAReplacedFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows removes no database file that a connection holds open";
#endif
  database::init_db(db_path_);
  runtime::block_on(([this]() -> asio::awaitable<void> {
    {
      auto db = co_await database::open_db(db_path_);
      co_await db.execute("UPDATE settings SET value = '\"old\"' WHERE key = 'theme'");
      co_await db.commit();
    }
    // Let the release reach the idle set before the file goes.
    auto settle = [] {};
    co_await runtime::run_blocking(settle);
    // The write-ahead log and its shared index belong to the old file and must go with it, or they
    // could be applied to the new one. fs::remove does not throw for a name that is absent.
    for (auto suffix : {"", "-wal", "-shm"}) fs::remove(platform::utf8_path(platform::path_text(db_path_) + suffix));
    database::init_db(db_path_);
    auto db = co_await database::open_db(db_path_);
    auto s = co_await database::get_all_settings(db);
    // On POSIX systems a deleted file stays readable through open descriptors. A reused connection
    // still bound to it would answer "old"; "dark" is the default of the new file.
    EXPECT_EQ(s.at("theme"), boost::json::value("dark"));
  })());
}

TEST_F(DatabaseTest, RefusedStatementLeavesNothingPrepared) {
  database::init_db(db_path_);
  Connection c(db_path_);
  // Prepared, then refused for its second statement; then refused at binding.
  EXPECT_THROW(c.query("SELECT 1; SELECT 2"), database::DbError);
  EXPECT_THROW(c.query("SELECT ?", {1, 2}), database::DbError);
  // Asks SQLite for the first statement still prepared on this connection; null means there is
  // none. A leftover one would keep sqlite3_close from closing the connection.
  EXPECT_EQ(sqlite3_next_stmt(c.handle(), nullptr), nullptr);
}

// A transaction that reads before it writes holds the write lock from its start, so a writer
// that comes between waits for it instead of making its write fail at once.
TEST_F(DatabaseTest, ReadThenWriteTransactionIsNotOvertaken) {
  database::init_db(db_path_);
  Connection first(db_path_);
  first.begin();
  EXPECT_EQ(count(first, "projects"), 0);
  // Uses a connection of its own; its insert has to wait until `first` commits.
  std::thread other([this] {
    Connection second(db_path_);
    add_project(second, "second", "/b");
    second.commit();
  });
  // Gives the other thread time to reach its insert while the first transaction is open. If the
  // thread starts later than that, the writes merely do not overlap and the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NO_THROW(add_project(first, "first", "/a"));
  // Must come before join: the other thread waits for this lock, so joining first would hold both
  // up until its busy wait ran out.
  first.commit();
  other.join();
  EXPECT_EQ(count(first, "projects"), 2);
}

namespace {

// The schema statements of the version before the prefix index and the fingerprints table:
// today's script without the prefix option and without what follows the triggers.
std::string older_schema() {
  std::string ddl(database::DDL);
  // 14 is the length of the text searched for, so the two have to change together. Each pass
  // removes one match and searches again from the start, until none is left.
  for (std::size_t p; (p = ddl.find(", prefix='2 3'")) != std::string::npos;) ddl.erase(p, 14);
  // The marker has to match the script word for word. If it were not found, substr would return
  // the whole text, including the parts that the older schema must lack.
  return ddl.substr(0, ddl.find("\n-- The chats list pages"));
}

// A file that cannot be opened gives an empty string, which then shows up as missing log lines in
// the caller's checks.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(DatabaseTest, EarlierFileGetsItsPrefixIndexesOnceWithoutLosingARow) {
  test::set_env("AI_DROVALE_LOG_DIR", dir_ / "logs");
  logging::set_console_copy(false);
  logging::setup_logging();
  fs::create_directories(db_path_.parent_path());
  {
    Connection c(db_path_);
    // Builds the file without init_db, so that its full-text tables lack the prefix option and the
    // first init_db below has something to rebuild.
    c.execute_script(older_schema());
    auto project = add_project(c, "Wombat tools", "/w");
    auto chat = add_chat(c, project, "Quokka title");
    for (int i = 0; i < 500; ++i)
      c.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'user', ?, 'x')",
                {chat, "numbat text " + std::to_string(i)});
    c.commit();
  }
  database::init_db(db_path_);
  database::init_db(db_path_);  // the second start finds the indexes in place
  ASSERT_TRUE(logging::flush());
  // The configuration (with the log folder) is read once per process, by whichever test came first.
  const std::string log = read_file(config::get().LOG_DIR / "app.log");
  for (auto table : {"fts_messages", "fts_chats", "fts_projects"}) {
    // The log covers both starts, so a count of one means that the first rebuilt the table and the
    // second left it alone.
    EXPECT_EQ(occurrences(log, std::string("Rebuilding full-text index ") + table + " with a prefix index"), 1u) << table;
    EXPECT_EQ(occurrences(log, std::string("Full-text index ") + table + " rebuilt"), 1u) << table;
  }
  // The space after 500 is part of the check: without it a count such as 5000 would match too.
  EXPECT_NE(log.find("Full-text index fts_messages rebuilt: rows=500 "), std::string::npos);

  Connection c(db_path_);
  for (auto table : {"fts_messages", "fts_chats", "fts_projects"})
    EXPECT_NE(c.query_one("SELECT sql FROM sqlite_master WHERE name = ?", {table}).value()[0].as_text().find("prefix='2 3'"),
              std::string::npos);
  EXPECT_EQ(count(c, "messages"), 500);
  // Both words must match, the second as a prefix, so all 500 texts from "numbat text 0" to
  // "numbat text 499" qualify. The prefixes used here and below are two or three letters long, the
  // lengths named by prefix='2 3'.
  EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH 'numbat te*'"), 500);
  // Without a star the whole token must match, so only the last message inserted is found.
  EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH '499'"), 1);
  EXPECT_EQ(count(c, "fts_chats WHERE fts_chats MATCH 'qu*'"), 1);
  EXPECT_EQ(count(c, "fts_projects WHERE fts_projects MATCH 'wom* to*'"), 1);
  // The index is consistent with its content table.
  EXPECT_NO_THROW(c.execute("INSERT INTO fts_messages(fts_messages, rank) VALUES ('integrity-check', 1)"));
}

// An earlier build runs its own schema script on a file this build has used: everything it
// knows is still there and works, and what it does not know follows its rows.
TEST_F(DatabaseTest, EarlierBuildStillWorksOnAFileThisBuildHasUsed) {
  database::init_db(db_path_);
  Connection c(db_path_);
  auto project = add_project(c, "p", "/p");
  auto chat = add_chat(c, project, "t");
  auto message = c.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'assistant', 'ok', 'x')",
                           {chat}).last_insert_rowid;
  // Gives the message a row in a table that the older script does not mention, to see below
  // whether that row goes when the message does.
  c.execute("INSERT INTO source_fingerprints (message_id, source_index, file_path, line_start, line_end, digest, "
            "window_hash, file_size, file_mtime_ns) VALUES (?, 0, 'a.py', 1, 2, 'd', 7, 10, 0)", {message});
  c.commit();

  // Runs over tables and triggers that already exist, so the script's statements have to tolerate
  // them and leave the rows in place.
  c.execute_script(older_schema());
  c.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'user', 'platypus burrow', '0.9')", {chat});
  c.commit();
  EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH 'platypus bu*'"), 1);
  // The cascade runs from the chat to its messages and on to their fingerprints, although the
  // older script knows nothing of that last table.
  c.execute("DELETE FROM chats WHERE id = ?", {chat});
  c.commit();
  EXPECT_EQ(count(c, "source_fingerprints"), 0);
  EXPECT_EQ(count(c, "fts_messages WHERE fts_messages MATCH 'platypus'"), 0);
  // With rank 1 FTS5 also compares the index with the content table and reports a mismatch as an
  // error, so stale or missing entries would throw here.
  EXPECT_NO_THROW(c.execute("INSERT INTO fts_messages(fts_messages, rank) VALUES ('integrity-check', 1)"));
}
