#pragma once
// The SQLite wrapper: a blocking connection, bound parameters, rows by column name, DbError.
//
// Connection is the blocking RAII layer: foreign keys on, 5 s busy wait, rows by column name.
// Like the classic DB-API it opens a transaction implicitly before INSERT/UPDATE/DELETE/REPLACE;
// commit() ends it, and closing (destruction) rolls back whatever was not committed.
// Every transaction takes the write lock as it begins (BEGIN IMMEDIATE), waiting up to the busy
// time: in WAL mode a transaction that has read cannot take it later once another connection
// has written, and fails at once with "database is locked". Work that reads and then writes
// calls begin() before its first read, so what it read still holds when it writes.
// A statement text holds one statement; a second one, or a wrong number of bindings, is refused
// (DbError) without leaving anything prepared.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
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

namespace drovale::database {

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
  // Whether the file now at path() is another one (replaced or removed) than the file opened,
  // told by its identity (device, inode, change time).
  bool file_replaced() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const;  // rolls back what is open, then closes
  };
  std::unique_ptr<sqlite3, Close> owner_;
  sqlite3* db_ = nullptr;  // owner_'s handle
  std::filesystem::path path_;
  std::uint64_t file_id_ = 0;  // the file's identity when opened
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

}  // namespace drovale::database
