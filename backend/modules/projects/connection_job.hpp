#pragma once
// A request's database work done in one hop: the request's own connection (get_db: foreign
// keys on, 5 s busy wait, closed and rolled back when the request is done) runs `work(conn)`
// on its worker, so several statements cost one round trip off the loop.
#include "backend/database.hpp"

#include <type_traits>
#include <utility>

namespace drovale::projects {

template <class F>
auto with_connection(F work) -> boost::asio::awaitable<std::invoke_result_t<F&, database::Connection&>> {
  auto db = co_await database::get_db();
  co_return co_await db.run(std::move(work));
}

}  // namespace drovale::projects
