#pragma once
// A request's database work done in one job on the worker pool: the job opens the request's
// own connection (foreign keys on, 5 s busy wait), runs `work(conn)`, and closes it (rolling
// back whatever was not committed). One hop off the loop per request instead of one per
// statement; the loop thread never touches SQLite.
#include "backend/config.hpp"
#include "backend/database.hpp"
#include "backend/runtime.hpp"

#include <filesystem>
#include <type_traits>
#include <utility>

namespace drovale::projects {

template <class F>
auto with_connection(F work) -> boost::asio::awaitable<std::invoke_result_t<F&, database::Connection&>> {
  // Named, not a temporary inside the co_await: GCC 12 mishandles such temporaries.
  auto job = [path = config::get().DB_PATH, work = std::move(work)]() mutable {
    database::Connection conn(path);
    return work(conn);
  };
  co_return co_await runtime::run_blocking(std::move(job));
}

}  // namespace drovale::projects
