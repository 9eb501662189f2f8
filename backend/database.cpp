/*
 * Runs SQL on SQLite connections and returns the results as owned copies; it also creates and
 * upgrades the application's database file and reads its settings. A Db pairs a Connection with a
 * runtime lane: its coroutines pack SQL and parameters into a job, and the Connection carries that
 * out synchronously through a short-lived Statement. Statements that change rows open a
 * transaction implicitly, so a caller must commit or the change is lost when the handle goes.
 * Dropping a Db queues a rollback on its lane, after which the connection may wait in a
 * mutex-guarded idle pool for open_db to reuse. init_db uses a private Connection outside that
 * pool.
 */
#include "backend/database.hpp"

#include "backend/config.hpp"
#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"
#include "backend/logging_setup.hpp"
#include "backend/platform/folders.hpp"
#include "backend/platform/utf8_path.hpp"

#include <boost/json/parse.hpp>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <charconv>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace drovale::database {
namespace fs = std::filesystem;

namespace {

const logging::Logger log_("backend.database");

// With a connection, the code and text come from its last error and rc is ignored, so call this
// before another SQLite call on the same connection can overwrite them. rc counts when db is null.
[[noreturn]] void fail(sqlite3* db, int rc) {
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(code, msg);
}

// Statements before which a transaction is opened implicitly (the DB-API rule).
bool is_dml(std::string_view sql) {
  // Leading blanks and comments are skipped so that "-- add\n insert into t" still yields INSERT.
  // An unterminated comment swallows the rest, leaves the word empty and gives false. A statement
  // that starts with WITH also gives false, so it opens no transaction here even if it writes.
  std::size_t i = 0;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      auto eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? sql.size() : eol + 1;
    } else if (sql.substr(i, 2) == "/*") {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    // The casts to unsigned char matter: the cctype functions are undefined for negative char
    // values, which bytes of UTF-8 text can be.
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  }
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

// The result of sqlite3_finalize is dropped because it repeats the error of the last step, which
// run() has already thrown.
struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// One prepared statement for a single use: construct, bind, run. It borrows the connection, which
// must outlive it, and is not copyable because it owns the SQLite statement.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so sql need not end in a NUL. tail is set to the first byte SQLite did
    // not compile, inside the caller's buffer.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    // Owned before anything can throw: a statement left unfinalised keeps its connection open.
    owned_.reset(raw);
    stmt_ = raw;
    if (rc != SQLITE_OK) fail(db, rc);
    // SQLite reports success with a null statement for text that holds nothing but blanks or
    // comments.
    if (stmt_ == nullptr) throw DbError(SQLITE_MISUSE, "empty statement");
    // SQLite compiles just the first statement and would silently ignore the rest. Blanks and
    // semicolons may follow, so "SELECT 1; ;" passes, while "SELECT 1; SELECT 2" throws, and so
    // does a comment after the semicolon.
    for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
      if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
        throw DbError(SQLITE_MISUSE, "You can only execute one statement at a time.");
      }
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(const Params& params) {
    // Checked up front because SQLite treats an unbound parameter as NULL, which would turn a
    // short list into wrong data rather than an error.
    int expected = sqlite3_bind_parameter_count(stmt_);
    if (expected != static_cast<int>(params.size())) {
      throw DbError(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                      std::to_string(expected) + ", and there are " +
                                      std::to_string(params.size()) + " supplied.");
    }
    // SQLite numbers parameters from 1 and the vector from 0, so params[0] goes to parameter 1.
    for (int i = 0; i < expected; ++i) {
      const auto& v = params[i].value();
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt_, i + 1);
      else if (auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, i + 1, *n);
      else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt_, i + 1, *d);
      else {
        auto& s = std::get<std::string>(v);
        // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the string need not
        // outlive this call.
        rc = sqlite3_bind_text(stmt_, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) fail(db_, rc);
    }
  }

  // Steps to the end, collecting rows when asked.
  Rows run(bool collect) {
    // Steps until SQLITE_DONE even when rows are not wanted, since a statement may do its work
    // over several steps. Values are copied out, so the rows stay valid after the statement is
    // finalised.
    Rows rows;
    std::shared_ptr<std::vector<std::string>> columns;
    int n = sqlite3_column_count(stmt_);
    while (true) {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(db_, rc);
      if (!collect) continue;
      // The column names are built once, at the first row, and shared by the rows of this result;
      // an empty result allocates none.
      if (!columns) {
        columns = std::make_shared<std::vector<std::string>>();
        for (int c = 0; c < n; ++c) columns->emplace_back(sqlite3_column_name(stmt_, c));
      }
      std::vector<Value> values;
      values.reserve(n);
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(stmt_, c)) {
          case SQLITE_INTEGER: values.emplace_back(Value::Storage(sqlite3_column_int64(stmt_, c))); break;
          case SQLITE_FLOAT: values.emplace_back(Value::Storage(sqlite3_column_double(stmt_, c))); break;
          case SQLITE_NULL: values.emplace_back(); break;
          default: {
            // Text and blobs both become a std::string. The explicit length keeps embedded NUL
            // bytes, and a zero-length blob, for which SQLite returns a null pointer, becomes an
            // empty string. The pointer is fetched before the length, the order SQLite asks for.
            auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, c));
            int len = sqlite3_column_bytes(stmt_, c);
            values.emplace_back(Value::Storage(std::string(p ? p : "", p ? len : 0)));
          }
        }
      }
      rows.emplace_back(columns, std::move(values));
    }
    return rows;
  }

 private:
  sqlite3* db_;
  // Finalises the statement on destruction, also when the constructor throws after preparing;
  // stmt_ is the plain pointer used for the calls.
  std::unique_ptr<sqlite3_stmt, Finalize> owned_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// ---- Value / Row ----

std::int64_t Value::as_int() const {
  // A real is cut toward zero, so 2.9 gives 2. Text must be a decimal integer from end to end:
  // "42" gives 42, while "42 ", "+42" and a number too large for 64 bits throw, as does null.
  if (auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v_)) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && p == s->data() + s->size()) return n;
  }
  throw std::runtime_error("value is not an integer");
}

double Value::as_real() const {
  // Stricter than as_int: numeric text is not converted but throws.
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* n = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*n);
  throw std::runtime_error("value is not a number");
}

const std::string& Value::as_text() const {
  // The reference points into this Value, so it must not be used after the Value is gone or
  // reassigned.
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  throw std::runtime_error("value is not text");
}

std::string Value::text_or(std::string fallback) const {
  // Numbers are turned into text; the fallback is for null, not for empty text, which is returned
  // as it is.
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v_)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v_)) return logging::float_text(*d);
  return fallback;
}

std::optional<std::string> Value::opt_text() const {
  // Null is handled here first, so the empty fallback passed below does not stand in for a null.
  if (is_null()) return std::nullopt;
  return text_or("");
}

std::optional<std::int64_t> Value::opt_int() const {
  // Null gives nothing, but text that is not an integer still throws from as_int.
  if (is_null()) return std::nullopt;
  return as_int();
}

boost::json::value Value::to_json() const {
  if (auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* s = std::get_if<std::string>(&v_)) return boost::json::string(*s);
  return nullptr;
}

const Value& Row::operator[](std::string_view column) const {
  // A linear, case-sensitive search. When two columns share a name, as in a join, the first one
  // wins; an unknown name throws, so test with has() when a column may be absent.
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column) return values_[i];
  }
  throw std::out_of_range("no column named " + std::string(column));
}

bool Row::has(std::string_view column) const {
  for (auto& c : *columns_) {
    if (c == column) return true;
  }
  return false;
}

boost::json::object Row::to_object() const {
  boost::json::object o;
  // Assigning by key means that the last of several columns with the same name wins, the reverse
  // of operator[].
  for (std::size_t i = 0; i < columns_->size(); ++i) o[(*columns_)[i]] = values_[i].to_json();
  return o;
}

// ---- Connection ----

namespace {
// Mixes device, inode and change time into one number that take_idle compares to notice a replaced
// file. A failed stat gives 0, so a removed file no longer matches the value taken at opening. On
// Windows the result is the constant 1, and the comparison there tells nothing about the file.
std::uint64_t file_identity(const fs::path& path) {
#if !defined(_WIN32)
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The change time too: a new file may get the inode number of a removed one. A checkpoint
  // also changes it, which only costs a reopen.
  std::uint64_t id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
#if defined(__APPLE__)
  const auto& changed = st.st_ctimespec;
#else
  const auto& changed = st.st_ctim;
#endif
  // Multiplying before each XOR spreads the bits gathered so far, so that the fields do not merely
  // overlay one another.
  id = id * 1000003u ^ static_cast<std::uint64_t>(changed.tv_sec);
  return id * 1000003u ^ static_cast<std::uint64_t>(changed.tv_nsec);
#else
  (void)path;
  return 1;
#endif
}
}  // namespace

Connection::Connection(const fs::path& path) : path_(path) {
  // Memory statistics take a process-wide lock on every allocation; nothing reads them.
  // (Refused harmlessly when SQLite is already initialised.)
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  // One lane uses a connection at a time, so its own mutex is not needed.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(platform::path_text(path).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  owner_.reset(raw);  // closed by the owner whatever fails from here on
  db_ = raw;
  // SQLite normally hands back a connection even when opening fails, and the message is read from
  // it; the null case is for when it could not allocate one.
  if (rc != SQLITE_OK) {
    std::string msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw DbError(rc, "unable to open database file " + platform::path_text(path) + ": " + msg);
  }
  // Read after opening, since SQLite may have just created the file.
  file_id_ = file_identity(path);
  sqlite3_extended_result_codes(db_, 1);
  // A statement that meets another connection's lock keeps retrying for up to 5000 ms before it
  // fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  // This switch belongs to the connection, not to the file, so it is set at every opening. Without
  // it the ON DELETE CASCADE clauses of the schema may do nothing. It must also run outside a
  // transaction, where SQLite would ignore it.
  execute_script("PRAGMA foreign_keys = ON");
}

void Connection::Close::operator()(sqlite3* db) const {
  // Autocommit is off while a transaction is open. The result of the rollback is ignored, as a
  // deleter has no way to report it.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

Connection::~Connection() = default;

// SQLite itself is asked, rather than a flag kept here, so transactions opened by a script and
// those SQLite rolled back by itself after an error are seen correctly.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Rows Connection::query(std::string_view sql, const Params& params) {
  // The transaction must be open before the statement runs, or SQLite would commit the change by
  // itself and a later rollback could not undo it. Reads leave the transaction state as it is.
  if (is_dml(sql) && !in_transaction()) begin();
  Statement st(db_, sql);
  st.bind(params);
  return st.run(true);
}

std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
  // The whole result is fetched before the first row is taken, so a query that can match many rows
  // should carry LIMIT 1.
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

ExecResult Connection::execute(std::string_view sql, const Params& params) {
  if (is_dml(sql) && !in_transaction()) begin();
  Statement st(db_, sql);
  st.bind(params);
  st.run(false);
  // Both numbers are state of the connection: after a statement that inserts, updates or deletes
  // nothing by its nature, such as ALTER TABLE, they still describe an earlier one.
  return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

void Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise. The script
  // may hold several statements and gets no implicit transaction; when one fails, those before it
  // stay in effect unless the caller called begin().
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer.
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(sqlite3_extended_errcode(db_), msg);
  }
}

void Connection::begin() {
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here, under the
  // busy timeout, and not in the middle of the work. A call inside an open transaction does
  // nothing; transactions do not nest, so an inner commit() ends the outer work too.
  if (!in_transaction()) execute_script("BEGIN IMMEDIATE");
}

void Connection::commit() {
  if (in_transaction()) execute_script("COMMIT");
}

void Connection::rollback() {
  // The check avoids an error when SQLite has already rolled back by itself, and lets release()
  // call this on a connection with no transaction.
  if (in_transaction()) execute_script("ROLLBACK");
}

// ---- StopWhen ----

StopWhen::StopWhen(Connection& conn, std::function<bool()> stop) : conn_(conn), stop_(std::move(stop)) {
  // SQLite calls this on the thread that is running the statement, about every 10000 virtual
  // machine instructions. A result of 1 interrupts the statement, which then surfaces as a DbError
  // from Statement::run.
  auto check = [](void* self) -> int { return static_cast<StopWhen*>(self)->stop_() ? 1 : 0; };
  // The raw this pointer is registered, so the object must stay in place while it lives. A
  // connection holds one progress handler: a second StopWhen on it replaces the first, and
  // destroying either removes the handler.
  sqlite3_progress_handler(conn_.handle(), 10000, check, this);
}

// Must happen before the connection goes to another user, or SQLite would call into a destroyed
// object.
StopWhen::~StopWhen() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }

// ---- Db ----

Db::Db(std::shared_ptr<Connection> conn, std::shared_ptr<runtime::Lane> lane)
    : conn_(std::move(conn)), lane_(std::move(lane)) {}

namespace {

// Clean connections waiting for their next handle. Rolled back before they enter; dropped when
// their file was replaced or removed meanwhile.
struct IdleConnections {
  // A connection released while the pool is full is closed instead of kept.
  static constexpr std::size_t kMax = 8;
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> idle;
};

IdleConnections& idle_connections() {
  // Allocated once and not deleted, so a release still running on a lane during process exit finds
  // a live mutex and list.
  static auto* pool = new IdleConnections();
  return *pool;
}

// Searches from the most recently released end and examines just the first connection with this
// path. If its file has changed, the result is null and open_db makes a new connection.
std::shared_ptr<Connection> take_idle(const fs::path& path) {
  auto& pool = idle_connections();
  std::lock_guard lock(pool.mu);
  for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
    if ((*it)->path() != path) continue;
    auto conn = std::move(*it);
    // A reverse iterator's base() is the element after the one it shows. In [A, B, C] with it at
    // B, it.base() is C and std::next(it).base() is B, the one to erase.
    pool.idle.erase(std::next(it).base());
    if (conn->file_id() == file_identity(path)) return conn;
    return nullptr;  // the file changed under it: let it close
  }
  return nullptr;
}

// Runs on the connection's lane after every job queued before it.
void release(std::shared_ptr<Connection> conn) {
  try {
    conn->rollback();
  } catch (...) {
    return;  // not clean: close it
  }
  // Another holder could still use the connection, so it must not be lent out again; the last
  // holder closes it.
  if (conn.use_count() != 1) return;
  auto& pool = idle_connections();
  std::lock_guard lock(pool.mu);
  if (pool.idle.size() < IdleConnections::kMax) pool.idle.push_back(std::move(conn));
}

}  // namespace

Db::~Db() {
  // A moved-from handle has no connection and posts nothing, so each connection is released once.
  if (conn_ && lane_) {
    // Never on the loop thread: the rollback (and a close) may wait on the file.
    runtime::post_to(*lane_, [c = std::move(conn_)]() mutable { release(std::move(c)); });
  }
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // Taking the current pair into a temporary leaves this handle empty for the new one; the old
    // connection goes through the usual rollback and pooling when the temporary dies at the end of
    // the block.
    Db old(std::move(*this));  // released by its destructor
    conn_ = std::move(other.conn_);
    lane_ = std::move(other.lane_);
  }
  return *this;
}

// Each job is a named local: a lambda temporary inside a co_await expression is destroyed
// twice by GCC 12 (see runtime.hpp).
asio::awaitable<Rows> Db::query(std::string sql, Params params) {
  // The job owns the SQL and the parameters, so they live as long as it does, while
  // Connection::query takes them by reference.
  auto job = [sql = std::move(sql), params = std::move(params)](Connection& c) { return c.query(sql, params); };
  co_return co_await run(std::move(job));
}

asio::awaitable<std::optional<Row>> Db::query_one(std::string sql, Params params) {
  auto job = [sql = std::move(sql), params = std::move(params)](Connection& c) { return c.query_one(sql, params); };
  co_return co_await run(std::move(job));
}

asio::awaitable<ExecResult> Db::execute(std::string sql, Params params) {
  // Does not commit: the change stays in the connection's open transaction until commit() is
  // awaited.
  auto job = [sql = std::move(sql), params = std::move(params)](Connection& c) { return c.execute(sql, params); };
  co_return co_await run(std::move(job));
}

asio::awaitable<void> Db::commit() {
  auto job = [](Connection& c) { c.commit(); };
  co_await run(job);
}

asio::awaitable<void> Db::rollback() {
  auto job = [](Connection& c) { c.rollback(); };
  co_await run(job);
}

asio::awaitable<Db> open_db(std::optional<fs::path> path) {
  // A reused connection also gets a new lane; lanes are not pooled.
  auto lane = runtime::make_lane();
  fs::path p = path ? *path : config::get().DB_PATH;
  if (auto idle = take_idle(p)) co_return Db(std::move(idle), std::move(lane));
  // Opening can wait on the file, so it runs on the lane; p is captured by copy for that job.
  auto open = [p] { return std::make_shared<Connection>(p); };
  auto conn = co_await runtime::run_on(*lane, std::move(open));
  co_return Db(std::move(conn), std::move(lane));
}

asio::awaitable<Db> get_db() { co_return co_await open_db(); }

// ---- schema ----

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
    UNIQUE (message_id, source_index)
);
)sql";

// These columns are missing from the CREATE TABLE statements, so a new file also gets them from
// apply_migrations. Existing rows read NULL in them, so an entry added here must have a type that
// allows it.
const std::vector<Migration> MIGRATIONS = {
    {"chats", "session_id", "TEXT"},       {"chats", "rating", "INTEGER"},
    {"chats", "rating_comment", "TEXT"},   {"chats", "rating_contact", "TEXT"},
    {"chats", "rated_at", "TIMESTAMP"},    {"messages", "forced_done", "TEXT"},
};

const std::vector<DefaultSetting>& DEFAULT_SETTINGS() {
  // Written by init_db for keys that are not stored yet, so changing a default here does not alter
  // a database that already has the key.
  static const std::vector<DefaultSetting> defaults = {
      {"drovale_server_url", boost::json::string(config::DEFAULT_SERVICE_URL)},
      {"theme", boost::json::string("dark")},
      {"language", boost::json::string("ru")},
      {"log_level", boost::json::string("INFO")},
      {"log_max_bytes", std::int64_t{10485760}},
      {"disclaimer_accepted", false},
      {"log_backup_count", std::int64_t{5}},
      {"client_id", boost::json::string("")},
      {"client_private_key", boost::json::string("")},
  };
  return defaults;
}

// Settings are kept as JSON text, the form get_all_settings parses back; new values should be
// written through here.
std::string stored_form(const boost::json::value& v) { return json::dumps(v, json::Mode::ensure_ascii); }

namespace {

void apply_migrations(Connection& conn) {
  for (const auto& m : MIGRATIONS) {
    bool present = false;
    // Table names come from the fixed list above, never from outside input.
    for (const auto& row : conn.query("PRAGMA table_info(" + std::string(m.table) + ")")) {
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
  // The index table, its indexed column, and the table the text comes from; they must agree with
  // the schema above.
  std::string_view name, column, content;
};
constexpr FullTextTable kFullTextTables[] = {
    {"fts_messages", "content", "messages"}, {"fts_chats", "title", "chats"}, {"fts_projects", "name", "projects"}};
// Must match the spelling in the schema exactly: add_prefix_indexes looks for it in the stored
// CREATE text, and a difference of one space would make it rebuild a new file's indexes.
constexpr std::string_view kPrefixOption = "prefix='2 3'";

// In a launcher run init_db runs first before the log is set up, then again in the start-up
// hook: lines that could not be written the first time wait for the second.
std::mutex pending_mu;
std::vector<std::string> pending_lines;

void note(std::string line) {
  std::lock_guard lock(pending_mu);
  if (log_.enabled(logging::INFO)) log_.info("%s", line);
  else pending_lines.push_back(std::move(line));
}

void write_pending_notes() {
  std::lock_guard lock(pending_mu);
  // While the log is still off the lines stay queued for a later call.
  if (!log_.enabled(logging::INFO)) return;
  for (const auto& line : pending_lines) log_.info("%s", line);
  pending_lines.clear();
}

void add_prefix_indexes(Connection& conn) {
  for (const auto& t : kFullTextTables) {
    auto row = conn.query_one("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {t.name});
    // Skips a table that does not exist or whose stored definition already has the prefix option.
    if (!row || row->operator[]("sql").text_or("").find(kPrefixOption) != std::string::npos) continue;
    const auto started = std::chrono::steady_clock::now();
    note("Rebuilding full-text index " + std::string(t.name) + " with a prefix index");
    // Names come from the fixed list above. The triggers on the content table name the index
    // table only by name, so they keep working on the new one.
    const std::string name(t.name);
    // execute_script opens no transaction of its own, so without this call the DROP would be
    // permanent before the new table exists.
    conn.begin();
    conn.execute_script("DROP TABLE " + name);
    conn.execute_script("CREATE VIRTUAL TABLE " + name + " USING fts5(" + std::string(t.column) + ", content='" +
                        std::string(t.content) + "', content_rowid='id', " + std::string(kPrefixOption) + ")");
    // An FTS5 command, written as an insert into the column named after the table: it discards the
    // index and builds it again from the content table, since the new table starts without entries
    // for existing rows.
    conn.execute_script("INSERT INTO " + name + "(" + name + ") VALUES ('rebuild')");
    conn.commit();
    auto rows = conn.query_one("SELECT count(*) AS n FROM " + std::string(t.content));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.2f", seconds);
    note("Full-text index " + std::string(t.name) + " rebuilt: rows=" + std::to_string(rows ? (*rows)["n"].as_int() : 0) +
         " seconds=" + timing);
  }
}

}  // namespace

void init_db(const fs::path& db_path) {
  platform::create_private_directories(db_path.parent_path());
  // Private to the user before SQLite creates it (its journal and WAL files take the same mode).
  platform::create_private_file(db_path);
  // Before any new work, so that lines kept from an earlier run are logged ahead of those from
  // this one.
  write_pending_notes();
  Connection conn(db_path);
  // Can run at every start, as its objects are created IF NOT EXISTS. It runs outside a
  // transaction because SQLite cannot switch to WAL inside one.
  conn.execute_script(DDL);

  auto meta = conn.query_one("SELECT id FROM _meta LIMIT 1");
  // Either branch is a row change and so opens the transaction that apply_migrations then joins:
  // the version stamp and the new columns are committed together or not at all.
  if (!meta) {
    conn.execute("INSERT INTO _meta (schema_version, app_version) VALUES (?, ?)",
                 {config::SCHEMA_VERSION, config::APP_VERSION});
  } else {
    conn.execute("UPDATE _meta SET schema_version = ?, app_version = ? WHERE id = ?",
                 {config::SCHEMA_VERSION, config::APP_VERSION, (*meta)["id"].as_int()});
  }
  apply_migrations(conn);
  // Needed before the index rebuild: with this transaction still open, begin() there would do
  // nothing and the first table's commit would end both.
  conn.commit();
  add_prefix_indexes(conn);

  for (const auto& d : DEFAULT_SETTINGS()) {
    // OR IGNORE keeps a value the user has already stored. The first insert opens one transaction
    // for the whole loop, which the commit below closes.
    conn.execute("INSERT OR IGNORE INTO settings (key, value) VALUES (?, ?)", {d.key, stored_form(d.value)});
  }
  conn.commit();
  log_.info("Database initialised at %s", db_path);
}

void init_db() { init_db(config::get().DB_PATH); }

boost::json::object get_all_settings(Connection& conn) {
  boost::json::object out;
  for (const auto& row : conn.query("SELECT key, value FROM settings")) {
    auto key = row["key"].text_or("");
    auto text = row["value"].text_or("");
    boost::system::error_code ec;
    // A value that is not JSON at all stays its raw text.
    auto v = drovale::json::parse(text, ec);
    out[key] = ec ? boost::json::value(boost::json::string(text)) : std::move(v);
  }
  return out;
}

asio::awaitable<boost::json::object> get_all_settings(Db& db) {
  // The parameter type picks the synchronous overload above, so the coroutine does not call
  // itself.
  auto job = [](Connection& c) { return get_all_settings(c); };
  co_return co_await db.run(job);
}

}  // namespace drovale::database
