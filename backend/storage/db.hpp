#pragma once
// The awaitable handle route handlers and investigations use, and its idle pool.
//
// A Db owns a Connection that runs its statements on a worker lane of its own; the loop thread
// never blocks on SQLite.
//   auto db = co_await database::get_db();
//   auto rows = co_await db.query("SELECT id, title FROM chats WHERE project_id = ?", {project_id});
//   co_await db.execute("UPDATE chats SET title = ? WHERE id = ?", {title, id});
//   co_await db.commit();
// Several statements in one hop off the loop, on a connection of their own:
//   auto work = [id](database::Connection& c) { c.begin(); ...; c.commit(); return row; };
//   auto row = co_await database::with_connection(std::move(work));
// With GCC 12, write `Params p{id}; co_await db.query(sql, std::move(p));` and name any lambda
// before awaiting db.run(job): see the warning in runtime.hpp.
//
// Work run through Db::run or with_connection never outlives its job holding the write lock:
// what it left uncommitted on failure (with_connection: always) is rolled back before the
// worker is free. When a handle goes, its connection is rolled back on its lane and then closed,
// or kept clean in a small idle set for the next handle on the same file (opening one costs far
// more than a request's own statements); a connection whose file was replaced is never reused.
#include "backend/runtime.hpp"
#include "backend/storage/connection.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace drovale::database {

namespace asio = boost::asio;

// The awaitable per-request / per-run handle. Movable. When it goes away, what was not committed
// is rolled back on the handle's lane; the connection then closes, or waits, clean, in a small
// idle set for the next handle.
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
