#pragma once
// Storage: the one SQLite file (DB_PATH), its schema and upgrades (init_db), connections, and
// the settings store (DEFAULT_SETTINGS, get_all_settings).
//
// Connection is the blocking RAII layer: foreign keys on, 5 s busy wait, rows by column name.
// Like the classic DB-API it opens a transaction implicitly before INSERT/UPDATE/DELETE/REPLACE;
// commit() ends it, and closing (destruction) rolls back whatever was not committed.
// Every transaction takes the write lock as it begins (BEGIN IMMEDIATE), waiting up to the busy
// time: in WAL mode a transaction that has read cannot take it later once another connection
// has written, and fails at once with "database is locked". Work that reads and then writes
// calls begin() before its first read, so what it read still holds when it writes.
//
// Db is the awaitable handle route handlers and investigations use: it owns a Connection that
// runs its statements on a worker lane of its own; the loop thread never blocks on SQLite.
//   auto db = co_await database::get_db();
//   auto rows = co_await db.query("SELECT id, title FROM chats WHERE project_id = ?", {project_id});
//   co_await db.execute("UPDATE chats SET title = ? WHERE id = ?", {title, id});
//   co_await db.commit();
// Several statements in one hop off the loop, on a connection of their own:
//   auto work = [id](database::Connection& c) { c.begin(); ...; c.commit(); return row; };
//   auto row = co_await database::with_connection(std::move(work));
// With GCC 12, write `Params p{id}; co_await db.query(sql, std::move(p));` and name any lambda
// before awaiting db.run(job): see the warning in runtime.hpp.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;

namespace drovale::runtime {
class Lane;
}

namespace drovale::database {

namespace asio = boost::asio;

// A failure reported by SQLite (constraint, busy, I/O...). `code` is the extended result code.
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  bool is_constraint() const { return (code_ & 0xFF) == 19; }  // SQLITE_CONSTRAINT
  bool is_busy() const { return (code_ & 0xFF) == 5 || (code_ & 0xFF) == 6; }
  bool is_interrupted() const { return (code_ & 0xFF) == 9; }  // SQLITE_INTERRUPT: see StopWhen

 private:
  int code_;
};

// A bound statement parameter.
class Param {
 public:
  using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
  Param(std::nullptr_t = nullptr) : v_(nullptr) {}
  template <class T>
    requires(std::is_integral_v<T>)
  Param(T v) : v_(static_cast<std::int64_t>(v)) {}  // bool binds as 0/1
  template <class T>
    requires(std::is_floating_point_v<T>)
  Param(T v) : v_(static_cast<double>(v)) {}
  Param(std::string v) : v_(std::move(v)) {}
  Param(std::string_view v) : v_(std::string(v)) {}
  Param(const char* v) : v_(std::string(v)) {}
  template <class T>
  Param(const std::optional<T>& v) : v_(nullptr) {
    if (v) *this = Param(*v);
  }
  const Storage& value() const { return v_; }

 private:
  Storage v_;
};
using Params = std::vector<Param>;

// One column value of a row.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string>;  // blobs as text
  Value() : v_(nullptr) {}
  explicit Value(Storage v) : v_(std::move(v)) {}
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_real() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  std::int64_t as_int() const;            // integers; reals truncated; text parsed; throws otherwise
  double as_real() const;
  const std::string& as_text() const;     // throws unless text
  std::string text_or(std::string fallback) const;  // NULL -> fallback; numbers in decimal
  std::optional<std::string> opt_text() const;      // NULL -> nothing
  std::optional<std::int64_t> opt_int() const;
  boost::json::value to_json() const;     // null, integer, double or string
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// A result row: values by position and by column name.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}
  const Value& operator[](std::size_t i) const { return values_.at(i); }
  const Value& operator[](std::string_view column) const;  // throws std::out_of_range when absent
  bool has(std::string_view column) const;
  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return *columns_; }
  boost::json::object to_object() const;  // column -> value, in column order

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};
using Rows = std::vector<Row>;

struct ExecResult {
  std::int64_t changes = 0;
  std::int64_t last_insert_rowid = 0;
};

// Blocking connection. Not thread-safe: one thread (or one lane) at a time.
class Connection {
 public:
  // Opens (creating the file if missing), foreign keys on, busy wait 5 s.
  explicit Connection(const std::filesystem::path& path);
  ~Connection();  // rolls back uncommitted work, closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Rows query(std::string_view sql, const Params& params = {});
  std::optional<Row> query_one(std::string_view sql, const Params& params = {});
  ExecResult execute(std::string_view sql, const Params& params = {});
  // Runs a script of several statements as it stands (no implicit transaction).
  void execute_script(std::string_view sql);

  void begin();     // BEGIN IMMEDIATE (when no transaction is open): takes the write lock now
  void commit();    // no-op without an open transaction
  void rollback();  // no-op without an open transaction
  bool in_transaction() const;

  sqlite3* handle() { return db_; }
  const std::filesystem::path& path() const { return path_; }
  // The file's identity when opened (device, inode, change time), to tell a replaced file.
  std::uint64_t file_id() const { return file_id_; }

 private:
  struct Close {
    void operator()(sqlite3* db) const;  // rolls back what is open, then closes
  };
  std::unique_ptr<sqlite3, Close> owner_;
  sqlite3* db_ = nullptr;  // owner_'s handle
  std::filesystem::path path_;
  std::uint64_t file_id_ = 0;
};

// While it lives, the connection's statements stop (DbError, is_interrupted()) as soon as
// `stop()` answers true; SQLite asks it every few thousand steps of a statement. A cost limit
// for statements whose cost the caller cannot foresee (full-text queries as typed).
class StopWhen {
 public:
  StopWhen(Connection& conn, std::function<bool()> stop);
  ~StopWhen();
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;

 private:
  Connection& conn_;
  std::function<bool()> stop_;
};

// The awaitable per-request / per-run handle. Movable. When it goes away, what was not committed
// is rolled back on the handle's lane; the connection then closes, or waits, clean, in a small
// idle set for the next handle (opening one costs far more than a request's own statements).
class Db {
 public:
  Db(std::shared_ptr<Connection> conn, std::shared_ptr<runtime::Lane> lane);
  Db(Db&&) noexcept = default;
  Db& operator=(Db&& other) noexcept;  // releases the connection it held first
  ~Db();

  asio::awaitable<Rows> query(std::string sql, Params params = {});
  asio::awaitable<std::optional<Row>> query_one(std::string sql, Params params = {});
  asio::awaitable<ExecResult> execute(std::string sql, Params params = {});
  asio::awaitable<void> commit();
  asio::awaitable<void> rollback();
  // Runs fn(Connection&) on the lane (several statements in one hop); fn must not touch the loop.
  // When fn throws, the connection's transaction is rolled back before the worker is free again.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Connection&>> run(F fn);

  Connection& connection_unsafe() { return *conn_; }  // only from inside run()

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<runtime::Lane> lane_;
};

// Opens a connection on `path` (DB_PATH by default) on a fresh lane. Call from the loop.
asio::awaitable<Db> open_db(std::optional<std::filesystem::path> path = std::nullopt);
// The per-request connection of route handlers (= open_db on DB_PATH).
asio::awaitable<Db> get_db();

// A request's database work done in one hop: a connection of its own from get_db (foreign keys
// on, 5 s busy wait, rolled back and released when done) runs `work(conn)` on its lane, so
// several statements cost one round trip off the loop.
template <class F>
asio::awaitable<std::invoke_result_t<F&, Connection&>> with_connection(F work);

// The schema script, run whole by init_db.
extern const std::string_view DDL;

struct Migration {
  std::string_view table, column, type;
};
extern const std::vector<Migration> MIGRATIONS;

struct DefaultSetting {
  std::string_view key;
  boost::json::value value;
};
// In insertion order; values are stored with the ensure_ascii writer.
const std::vector<DefaultSetting>& DEFAULT_SETTINGS();

// The stored form of a setting value: ASCII-only JSON with ", " and ": ".
std::string stored_form(const boost::json::value& v);

// Creates DATA_DIR (0700) and the database (0600) if needed, runs the schema, the column
// migrations, the _meta row and the missing default settings. Blocking; throws on failure.
void init_db();
void init_db(const std::filesystem::path& db_path);

// Every settings row: key -> decoded JSON value, or the raw text when it is not JSON.
boost::json::object get_all_settings(Connection& conn);
asio::awaitable<boost::json::object> get_all_settings(Db& db);

}  // namespace drovale::database

#include "backend/runtime.hpp"

namespace drovale::database {
namespace detail {
// Ends whatever transaction is still open when it goes, on the thread that ran the work: left
// to the handle's release, the write lock would wait for a free worker, and the workers may
// all be other requests sitting in the busy wait for that very lock.
struct EndTransaction {
  Connection& conn;
  bool always;  // false: only when the work failed
  int failures_at_start = std::uncaught_exceptions();
  ~EndTransaction() {
    if (!always && std::uncaught_exceptions() == failures_at_start) return;
    try {
      conn.rollback();
    } catch (...) {
      // The handle's release tries again, and closes the connection if it still fails.
    }
  }
};
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&, Connection&>> Db::run(F fn) {
  auto job = [conn = conn_, fn = std::move(fn)]() mutable {
    detail::EndTransaction end{*conn, false};
    return fn(*conn);
  };
  co_return co_await runtime::run_on(*lane_, std::move(job));
}

template <class F>
asio::awaitable<std::invoke_result_t<F&, Connection&>> with_connection(F work) {
  auto db = co_await get_db();
  // The connection is done with after this one job: whatever it did not commit goes now.
  auto whole = [work = std::move(work)](Connection& conn) mutable {
    detail::EndTransaction end{conn, true};
    return work(conn);
  };
  co_return co_await db.run(std::move(whole));
}
}  // namespace drovale::database
