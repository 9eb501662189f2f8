/*
 * Brings a database file to the current layout at start-up, whether it is new or was made earlier.
 * init_db() runs the DDL, writes the version row, adds missing columns, rebuilds full-text tables
 * that lack the prefix index, and fills in default settings. The order matters: the later steps
 * query tables the DDL creates, and the rebuild needs the earlier transaction committed so that
 * each table gets one of its own. What to do is decided by looking at the file itself, not at the
 * stored version number, so running it again changes little. Progress lines that the log cannot
 * take yet wait in a shared list.
 */
#include "backend/storage/schema.hpp"

#include "backend/config.hpp"
#include "backend/logging_setup.hpp"
#include "backend/platform/folders.hpp"
#include "backend/storage/settings_store.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace drovale::database {
namespace fs = std::filesystem;

// Run in full at each init_db(), so every CREATE carries IF NOT EXISTS. That also means a column
// added to a CREATE TABLE here never reaches an existing file: it needs an entry in MIGRATIONS as
// well, as line_hashes has. The full-text tables hold an index but not the text, which stays in
// the content table. Their triggers must therefore hand the old text to the 'delete' command, so
// that FTS5 can find the entries to remove; an update is a delete of the old text followed by an
// insert of the new.
const std::string_view DDL = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS _meta (
    id INTEGER PRIMARY KEY,
    schema_version INTEGER NOT NULL,
    app_version TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    app_version TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS chats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    app_version TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK(role IN ('user', 'assistant', 'tool', 'system')),
    content TEXT,
    thinking TEXT,
    tool_calls TEXT,
    tool_call_id TEXT,
    tool_name TEXT,
    sources TEXT,
    confidence TEXT CHECK(confidence IN ('high', 'medium', 'low') OR confidence IS NULL),
    confidence_reasoning TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    app_version TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- How a question without a final answer ended (stopped, failed, refused), one row per question.
-- A table of its own, so messages keep their columns and older programs simply ignore it.
CREATE TABLE IF NOT EXISTS question_outcomes (
    message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
    event TEXT NOT NULL CHECK(event IN ('stopped', 'error', 'auth_error')),
    code TEXT,
    message TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE VIRTUAL TABLE IF NOT EXISTS fts_messages USING fts5(content, content='messages', content_rowid='id', prefix='2 3');
CREATE VIRTUAL TABLE IF NOT EXISTS fts_chats USING fts5(title, content='chats', content_rowid='id', prefix='2 3');
CREATE VIRTUAL TABLE IF NOT EXISTS fts_projects USING fts5(name, content='projects', content_rowid='id', prefix='2 3');

CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
    INSERT INTO fts_messages(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
    INSERT INTO fts_messages(fts_messages, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN
    INSERT INTO fts_messages(fts_messages, rowid, content) VALUES ('delete', old.id, old.content);
    INSERT INTO fts_messages(rowid, content) VALUES (new.id, new.content);
END;

CREATE TRIGGER IF NOT EXISTS chats_ai AFTER INSERT ON chats BEGIN
    INSERT INTO fts_chats(rowid, title) VALUES (new.id, new.title);
END;
CREATE TRIGGER IF NOT EXISTS chats_ad AFTER DELETE ON chats BEGIN
    INSERT INTO fts_chats(fts_chats, rowid, title) VALUES ('delete', old.id, old.title);
END;
CREATE TRIGGER IF NOT EXISTS chats_au AFTER UPDATE ON chats BEGIN
    INSERT INTO fts_chats(fts_chats, rowid, title) VALUES ('delete', old.id, old.title);
    INSERT INTO fts_chats(rowid, title) VALUES (new.id, new.title);
END;

CREATE TRIGGER IF NOT EXISTS projects_ai AFTER INSERT ON projects BEGIN
    INSERT INTO fts_projects(rowid, name) VALUES (new.id, new.name);
END;
CREATE TRIGGER IF NOT EXISTS projects_ad AFTER DELETE ON projects BEGIN
    INSERT INTO fts_projects(fts_projects, rowid, name) VALUES ('delete', old.id, old.name);
END;
CREATE TRIGGER IF NOT EXISTS projects_au AFTER UPDATE ON projects BEGIN
    INSERT INTO fts_projects(fts_projects, rowid, name) VALUES ('delete', old.id, old.name);
    INSERT INTO fts_projects(rowid, name) VALUES (new.id, new.name);
END;

-- The chats list pages through a project's chats newest first.
CREATE INDEX IF NOT EXISTS chats_project_updated ON chats(project_id, updated_at DESC, id DESC);
-- A chat's messages in order (its history, its first question) without reading every message.
CREATE INDEX IF NOT EXISTS messages_chat ON messages(chat_id, id);

-- What each cited source of a final answer said when the answer was stored: the cited lines'
-- digest, and a rolling hash of their line hashes to find them again when they move.
CREATE TABLE IF NOT EXISTS source_fingerprints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    source_index INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    line_start INTEGER NOT NULL,
    line_end INTEGER NOT NULL,
    digest TEXT NOT NULL,
    window_hash INTEGER NOT NULL,
    file_size INTEGER NOT NULL,
    file_mtime_ns INTEGER NOT NULL,
    recorded_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    -- each cited line's hash (16 hex digits each), to find lines that moved and were edited
    line_hashes TEXT,
    UNIQUE (message_id, source_index)
);
)sql";

// Columns added when absent, on new files too: chats.rating, for one, is not in the DDL. The types
// carry no NOT NULL, which SQLite would refuse for an added column without a default; rows already
// there read NULL.
const std::vector<Migration> MIGRATIONS = {
    {"chats", "session_id", "TEXT"},       {"chats", "rating", "INTEGER"},
    {"chats", "rating_comment", "TEXT"},   {"chats", "rating_contact", "TEXT"},
    {"chats", "rated_at", "TIMESTAMP"},    {"messages", "forced_done", "TEXT"},
    {"messages", "engine", "TEXT"},
    {"source_fingerprints", "line_hashes", "TEXT"},
};

namespace {

// The name storage lines carry in the log, where its readers look for them.
const logging::Logger log_("backend.database");

// Compares each entry with the columns the table really has, so a repeated run adds nothing. ALTER
// TABLE opens no transaction by itself, but init_db() calls this with the one from its _meta write
// still open. The new columns and the version row are thus committed together, or rolled back
// together when a step throws.
void apply_migrations(Connection& conn) {
  for (const auto& m : MIGRATIONS) {
    bool present = false;
    // Table names come from the fixed list above, never from outside input.
    for (const auto& row : conn.query("PRAGMA table_info(" + std::string(m.table) + ")")) {
      // table_info gives one row per column of the table, with its name under "name".
      if (row["name"].text_or("") == m.column) present = true;
    }
    if (present) continue;
    conn.execute("ALTER TABLE " + std::string(m.table) + " ADD COLUMN " + std::string(m.column) + " " +
                 std::string(m.type));
    log_.info("Migration: added column %s.%s", m.table, m.column);
  }
}

// The full-text tables as this version creates them. A file made by an earlier version has them
// without the prefix index; that is rebuilt once, each table in one transaction, so a start
// stopped half way leaves the old table whole and the next start does the work again.
struct FullTextTable {
  // `column` is the indexed column and `content` the ordinary table it is read from.
  std::string_view name, column, content;
};
// Must agree with the CREATE VIRTUAL TABLE lines of the DDL, since a rebuilt table is created from
// these values.
constexpr FullTextTable kFullTextTables[] = {
    {"fts_messages", "content", "messages"}, {"fts_chats", "title", "chats"}, {"fts_projects", "name", "projects"}};
// Looked for as plain text in the stored CREATE statement, so it must match the DDL to the
// character. Were the DDL to write it with other spacing, a new file would be rebuilt once for
// nothing. The option itself makes FTS5 index prefixes of 2 and 3 characters, which serves
// searches such as da* and dat*.
constexpr std::string_view kPrefixOption = "prefix='2 3'";

// In a launcher run init_db runs first before the log is set up, then again in the start-up
// hook: lines that could not be written the first time wait for the second.
std::mutex pending_mu;
// Guarded by pending_mu, in the order the lines were noted.
std::vector<std::string> pending_lines;

// Writes the line at once when the log takes INFO, and otherwise keeps it for
// write_pending_notes().
void note(std::string line) {
  std::lock_guard lock(pending_mu);
  if (log_.enabled(logging::INFO)) log_.info("%s", line);
  else pending_lines.push_back(std::move(line));
}

// While the log still refuses INFO the list is left as it is, so nothing is lost by calling this
// too early.
void write_pending_notes() {
  std::lock_guard lock(pending_mu);
  if (!log_.enabled(logging::INFO)) return;
  for (const auto& line : pending_lines) log_.info("%s", line);
  pending_lines.clear();
}

// Expects no open transaction: begin() would join it, and the tables would no longer be committed
// one by one. A table already rebuilt carries the option in its stored SQL and is skipped at the
// next start, so an interrupted run continues with those left.
void add_prefix_indexes(Connection& conn) {
  for (const auto& t : kFullTextTables) {
    auto row = conn.query_one("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {t.name});
    // A table that is not in the file is skipped as well as one that already has the option.
    if (!row || row->operator[]("sql").text_or("").find(kPrefixOption) != std::string::npos) continue;
    const auto started = std::chrono::steady_clock::now();
    note("Rebuilding full-text index " + std::string(t.name) + " with a prefix index");
    // Names come from the fixed list above. The triggers on the content table name the index
    // table only by name, so they keep working on the new one.
    const std::string name(t.name);
    // DROP and CREATE are transactional in SQLite. If one of the steps up to the commit throws,
    // the connection's destructor rolls back and the old table is there again.
    conn.begin();
    conn.execute_script("DROP TABLE " + name);
    conn.execute_script("CREATE VIRTUAL TABLE " + name + " USING fts5(" + std::string(t.column) + ", content='" +
                        std::string(t.content) + "', content_rowid='id', " + std::string(kPrefixOption) + ")");
    // The new table starts with an empty index although its content table has rows. The 'rebuild'
    // command reads them all and indexes them again.
    conn.execute_script("INSERT INTO " + name + "(" + name + ") VALUES ('rebuild')");
    conn.commit();
    // Counted in the content table, after the commit, so the count does not lengthen the time the
    // write lock is held. It is included in the seconds reported.
    auto rows = conn.query_one("SELECT count(*) AS n FROM " + std::string(t.content));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char timing[32];
    // Two decimals are kept: 3.14159 seconds is logged as 3.14.
    std::snprintf(timing, sizeof timing, "%.2f", seconds);
    note("Full-text index " + std::string(t.name) + " rebuilt: rows=" + std::to_string(rows ? (*rows)["n"].as_int() : 0) +
         " seconds=" + timing);
  }
}

}  // namespace

// May be called more than once on the same file. Whatever throws on the way leaves through the
// Connection's destructor, which rolls back the step in progress; steps already committed stay.
void init_db(const fs::path& db_path) {
  platform::create_private_directories(db_path.parent_path());
  // Private to the user before SQLite creates it (its journal and WAL files take the same mode).
  platform::create_private_file(db_path);
  // Comes before the first note() of this run, so lines kept from an earlier run appear ahead of
  // new ones.
  write_pending_notes();
  Connection conn(db_path);
  conn.execute_script(DDL);

  // _meta is used as a single row: the first run inserts it and later runs update that same row,
  // which keeps its created_at.
  auto meta = conn.query_one("SELECT id FROM _meta LIMIT 1");
  if (!meta) {
    // Either write opens a transaction implicitly, and it stays open through apply_migrations()
    // until the commit below.
    conn.execute("INSERT INTO _meta (schema_version, app_version) VALUES (?, ?)",
                 {config::SCHEMA_VERSION, config::APP_VERSION});
  } else {
    conn.execute("UPDATE _meta SET schema_version = ?, app_version = ? WHERE id = ?",
                 {config::SCHEMA_VERSION, config::APP_VERSION, (*meta)["id"].as_int()});
  }
  apply_migrations(conn);
  // Ends the transaction before the rebuild, which opens its own for each table.
  conn.commit();
  add_prefix_indexes(conn);

  add_missing_default_settings(conn);
  // Does nothing if no transaction was opened since the last commit.
  conn.commit();
  log_.info("Database initialised at %s", db_path);
}

void init_db() { init_db(config::get().DB_PATH); }

}  // namespace drovale::database
