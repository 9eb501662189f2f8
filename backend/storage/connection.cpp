/*
 * Runs SQL text on one SQLite handle and turns result rows into typed values. query() and
 * execute() take the same path: is_dml() decides whether begin() comes first, then a short-lived
 * Statement prepares, binds and steps, and finalises as it goes out of scope. SQLite's own
 * autocommit flag is the record of an open transaction, read by begin(), commit(), rollback() and
 * the closing code alike. execute_script() goes round Statement and is_dml(), so begin() and
 * commit() can be built on it. SQLite's failures leave as DbError, while a wrong conversion or
 * column name throws a standard exception.
 */
#include "backend/storage/connection.hpp"

#include "backend/platform/c_file.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/text/number.hpp"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <memory>


namespace drovale::database {
namespace fs = std::filesystem;

namespace {

// The message is copied into a string before the throw, because unwinding finalises the statement
// and later calls on the handle may overwrite SQLite's text.
[[noreturn]] void fail(sqlite3* db, int rc) {
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(code, msg);
}

// Statements before which a transaction is opened implicitly (the DB-API rule).
bool is_dml(std::string_view sql) {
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
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  }
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    // Owned before anything can throw: a statement left unfinalised keeps its connection open.
    owned_.reset(raw);
    stmt_ = raw;
    if (rc != SQLITE_OK) fail(db, rc);
    // SQLite reports success with a null statement when the text holds only blanks or comments.
    if (stmt_ == nullptr) throw DbError(SQLITE_MISUSE, "empty statement");
    // After the first statement only blanks and semicolons may follow: "SELECT 1; " passes, while
    // "SELECT 1; SELECT 2" is refused at the second S.
    for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
      if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
        throw DbError(SQLITE_MISUSE, "You can only execute one statement at a time.");
      }
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(const Params& params) {
    int expected = sqlite3_bind_parameter_count(stmt_);
    if (expected != static_cast<int>(params.size())) {
      throw DbError(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                      std::to_string(expected) + ", and there are " +
                                      std::to_string(params.size()) + " supplied.");
    }
    // SQLite numbers parameters from 1, so params[0] is bound at index 1.
    for (int i = 0; i < expected; ++i) {
      const auto& v = params[i].value();
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt_, i + 1);
      else if (auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, i + 1, *n);
      else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt_, i + 1, *d);
      else {
        auto& s = std::get<std::string>(v);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on how
        // long the caller's string lives.
        rc = sqlite3_bind_text(stmt_, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) fail(db_, rc);
    }
  }

  // Steps to the end, collecting rows when asked.
  Rows run(bool collect) {
    // The column names are built once, at the first collected row, and shared by all rows of the
    // result. An empty result never builds them.
    Rows rows;
    std::shared_ptr<std::vector<std::string>> columns;
    int n = sqlite3_column_count(stmt_);
    while (true) {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(db_, rc);
      // Rows nobody wants are still stepped over, since the statement has finished its work only
      // at SQLITE_DONE.
      if (!collect) continue;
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
            // Text and blobs both land here. The pointer is null for an empty blob, hence the
            // fallback to an empty string; the explicit length keeps embedded zero bytes.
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
  std::unique_ptr<sqlite3_stmt, Finalize> owned_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// ---- Value / Row ----

std::int64_t Value::as_int() const {
  if (auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v_)) {
    std::int64_t n = 0;
    // The whole text must be a number: "42" gives 42, while "42 ", "4x" and an empty text fall
    // through to the throw.
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && p == s->data() + s->size()) return n;
  }
  throw std::runtime_error("value is not an integer");
}

// Text is not parsed here, unlike in as_int(): "1.5" stored as text throws.
double Value::as_real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* n = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*n);
  throw std::runtime_error("value is not a number");
}

const std::string& Value::as_text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  throw std::runtime_error("value is not text");
}

std::string Value::text_or(std::string fallback) const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v_)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v_)) return text::double_text(*d);
  return fallback;
}

// NULL is handled first, so the empty fallback given to text_or() is never what comes back.
std::optional<std::string> Value::opt_text() const {
  if (is_null()) return std::nullopt;
  return text_or("");
}

// Only NULL gives nothing; text that is not an integer still throws from as_int().
std::optional<std::int64_t> Value::opt_int() const {
  if (is_null()) return std::nullopt;
  return as_int();
}

boost::json::value Value::to_json() const {
  if (auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* s = std::get_if<std::string>(&v_)) return boost::json::string(*s);
  return nullptr;
}

// With two columns of the same name, as a join of two tables with an id can give, the first one is
// returned.
const Value& Row::operator[](std::string_view column) const {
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

// For a repeated column name the later value overwrites the earlier one, the opposite of what
// operator[] picks.
boost::json::object Row::to_object() const {
  boost::json::object o;
  for (std::size_t i = 0; i < columns_->size(); ++i) o[(*columns_)[i]] = values_[i].to_json();
  return o;
}

// ---- Connection ----

using platform::file_identity;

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
  if (rc != SQLITE_OK) {
    std::string msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw DbError(rc, "unable to open database file " + platform::path_text(path) + ": " + msg);
  }
  // Read after the open, because the open may have just created the file and there would be no
  // identity to read before it.
  file_id_ = file_identity(path);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // SQLite keeps this setting per connection, not in the file, so each new connection has to
  // switch it on.
  execute_script("PRAGMA foreign_keys = ON");
}

// The result of the rollback is ignored, as a deleter has nobody to report to. sqlite3_close_v2
// accepts a handle that still has statements and defers the real close until they are finalised.
void Connection::Close::operator()(sqlite3* db) const {
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
}

Connection::~Connection() = default;

// Asked from SQLite rather than kept in a flag, because some errors make SQLite roll back by
// itself and a flag would then be out of date.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::file_replaced() const { return file_identity(path_) != file_id_; }

// Writes can come this way too, for instance INSERT ... RETURNING. If the statement fails after
// begin(), the transaction stays open until the caller commits or rolls back.
Rows Connection::query(std::string_view sql, const Params& params) {
  if (is_dml(sql) && !in_transaction()) begin();
  Statement st(db_, sql);
  st.bind(params);
  return st.run(true);
}

// The query runs to its end and all its rows are collected before the first is taken, so a broad
// SELECT needs its own LIMIT 1.
std::optional<Row> Connection::query_one(std::string_view sql, const Params& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

ExecResult Connection::execute(std::string_view sql, const Params& params) {
  if (is_dml(sql) && !in_transaction()) begin();
  Statement st(db_, sql);
  st.bind(params);
  st.run(false);
  // Both numbers belong to the connection: after a statement that is not an INSERT, UPDATE or
  // DELETE they still describe an earlier one.
  return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

void Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // Copied before sqlite3_free releases the buffer. Statements of the script that ran before the
    // failing one keep their effect, unless a surrounding transaction is rolled back.
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(sqlite3_extended_errcode(db_), msg);
  }
}

// SQLite has no nested BEGIN, so a second begin() joins the open transaction, and the first
// commit() ends it for both.
void Connection::begin() {
  if (!in_transaction()) execute_script("BEGIN IMMEDIATE");
}

void Connection::commit() {
  if (in_transaction()) execute_script("COMMIT");
}

void Connection::rollback() {
  if (in_transaction()) execute_script("ROLLBACK");
}

// ---- StopWhen ----

StopWhen::StopWhen(Connection& conn, std::function<bool()> stop) : conn_(conn), stop_(std::move(stop)) {
  // The lambda captures nothing so that it converts to the C callback type; the object travels as
  // the void pointer. That pointer is why a StopWhen must not be copied.
  auto check = [](void* self) -> int { return static_cast<StopWhen*>(self)->stop_() ? 1 : 0; };
  // SQLite asks about every 10000 virtual machine instructions, so a short statement may finish
  // without being asked. A connection holds one handler: a second StopWhen on it replaces the
  // first.
  sqlite3_progress_handler(conn_.handle(), 10000, check, this);
}

// Takes the callback away before stop_ is destroyed; the connection must therefore outlive this
// object.
StopWhen::~StopWhen() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }

}  // namespace drovale::database
