#include "backend/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace drovale::runtime {

namespace {

// Tool calls run one at a time per investigation and connections each take one job at a time,
// so a handful of threads covers the load of a single user.
constexpr std::size_t kWorkers = 4;

asio::thread_pool& pool() {
  // Never destroyed: workers may still be finishing jobs while static objects are torn down.
  static auto* p = new asio::thread_pool(kWorkers);
  return *p;
}

}  // namespace

class Lane {
 public:
  Lane() : strand_(asio::make_strand(pool().get_executor())) {}
  asio::strand<asio::thread_pool::executor_type> strand_;
};

asio::io_context& loop() {
  static auto* ctx = new asio::io_context(1);
  return *ctx;
}

void run_loop() {
  auto& ctx = loop();
  if (ctx.stopped()) ctx.restart();
  ctx.run();
}

void stop_loop() { loop().stop(); }

void block_on(asio::awaitable<void> task) {
  std::exception_ptr failure;
  asio::co_spawn(loop(), std::move(task), [&failure](std::exception_ptr e) {
    failure = e;
    stop_loop();
  });
  run_loop();
  if (failure) std::rethrow_exception(failure);
}

std::shared_ptr<Lane> make_lane() { return std::make_shared<Lane>(); }

namespace detail {
void submit(Lane* lane, std::unique_ptr<Job> job) {
  auto fn = [j = std::shared_ptr<Job>(std::move(job))] { j->run(); };
  if (lane != nullptr) asio::post(lane->strand_, std::move(fn));
  else asio::post(pool(), std::move(fn));
}

void submit_own_thread(std::unique_ptr<Job> job) {
  std::thread([j = std::move(job)] { j->run(); }).detach();
}
}  // namespace detail

void post_to(Lane& lane, std::function<void()> job) { asio::post(lane.strand_, std::move(job)); }

}  // namespace drovale::runtime
