#include "backend/storage/db.hpp"

#include "backend/config.hpp"

#include <iterator>
#include <mutex>
#include <vector>

namespace drovale::database {
namespace fs = std::filesystem;

Db::Db(std::shared_ptr<Connection> conn, std::shared_ptr<runtime::Lane> lane)
    : conn_(std::move(conn)), lane_(std::move(lane)) {}

namespace {

// Clean connections waiting for their next handle. Rolled back before they enter; dropped when
// their file was replaced or removed meanwhile.
struct IdleConnections {
  static constexpr std::size_t kMax = 8;
  std::mutex mu;
  std::vector<std::shared_ptr<Connection>> idle;
};

IdleConnections& idle_connections() {
  static auto* pool = new IdleConnections();
  return *pool;
}

std::shared_ptr<Connection> take_idle(const fs::path& path) {
  auto& pool = idle_connections();
  std::lock_guard lock(pool.mu);
  for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
    if ((*it)->path() != path) continue;
    auto conn = std::move(*it);
    pool.idle.erase(std::next(it).base());
    if (conn->file_replaced()) return nullptr;  // let it close
    return conn;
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
  if (conn.use_count() != 1) return;
  auto& pool = idle_connections();
  std::lock_guard lock(pool.mu);
  if (pool.idle.size() < IdleConnections::kMax) pool.idle.push_back(std::move(conn));
}

}  // namespace

Db::~Db() {
  if (conn_ && lane_) {
    // Never on the loop thread: the rollback (and a close) may wait on the file.
    runtime::post_to(*lane_, [c = std::move(conn_)]() mutable { release(std::move(c)); });
  }
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    Db old(std::move(*this));  // released by its destructor
    conn_ = std::move(other.conn_);
    lane_ = std::move(other.lane_);
  }
  return *this;
}

// Each job is a named local: a lambda temporary inside a co_await expression is destroyed
// twice by GCC 12 (see runtime.hpp).
asio::awaitable<Rows> Db::query(std::string sql, Params params) {
  auto job = [sql = std::move(sql), params = std::move(params)](Connection& c) { return c.query(sql, params); };
  co_return co_await run(std::move(job));
}

asio::awaitable<std::optional<Row>> Db::query_one(std::string sql, Params params) {
  auto job = [sql = std::move(sql), params = std::move(params)](Connection& c) { return c.query_one(sql, params); };
  co_return co_await run(std::move(job));
}

asio::awaitable<ExecResult> Db::execute(std::string sql, Params params) {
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
  auto lane = runtime::make_lane();
  fs::path p = path ? *path : config::get().DB_PATH;
  if (auto idle = take_idle(p)) co_return Db(std::move(idle), std::move(lane));
  auto open = [p] { return std::make_shared<Connection>(p); };
  auto conn = co_await runtime::run_on(*lane, std::move(open));
  co_return Db(std::move(conn), std::move(lane));
}

asio::awaitable<Db> get_db() { co_return co_await open_db(); }

}  // namespace drovale::database
