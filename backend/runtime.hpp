#pragma once
// The run-time model: one event-loop thread (loop()) runs HTTP handling, investigations and the
// update check; blocking work runs on a small worker pool and is awaited. Two threads take bytes
// off the loop: the log's writer (logging_setup) and the sender of large static bodies (bulk_send).
//   auto n = co_await runtime::run_blocking([&] { return count_lines(path); });
// A Lane is a serial queue on the pool (a strand): everything posted to one lane runs in order,
// one job at a time, on some worker. Each database connection owns one.
// Coroutines resume on the executor they awaited from (the loop).
//
// GCC 12 WARNING (the project's compiler): inside a full-expression that contains co_await,
// an aggregate or lambda temporary with a non-trivial destructor is destroyed TWICE (double
// free), and a braced list `{a, b}` does not compile ("array used as initializer"). So:
//   auto job = [path] { return read(path); };          // name it first
//   auto text = co_await runtime::run_blocking(std::move(job));
// never `co_await run_blocking([path] {...})` or `co_await f(Record{...})`. Temporaries made by
// a constructor call (std::string(x), a + b) are fine. Clang 14 has no such fault.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace drovale::runtime {

namespace asio = boost::asio;

// The one event loop of the process (created at first use; run by the server entry).
asio::io_context& loop();

// Runs the loop on the calling thread until stop() or until it has no more work.
void run_loop();
void stop_loop();

// Runs `task` on the loop from this thread until it ends, rethrowing its exception. For tests
// and one-shot tools only: it stops the loop when done, so never while the server runs.
void block_on(asio::awaitable<void> task);

class Lane;
// A new serial queue on the worker pool.
std::shared_ptr<Lane> make_lane();

namespace detail {
struct Job {
  virtual ~Job() = default;
  virtual void run() = 0;
};
// Queues a job on the pool (lane == nullptr) or on a lane.
void submit(Lane* lane, std::unique_ptr<Job> job);
// Runs a job on a thread started for it alone.
void submit_own_thread(std::unique_ptr<Job> job);

// What a blocking job leaves for the awaiting coroutine.
template <class R>
struct Outcome {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
};

template <class F, class Handler>
struct BlockingJob final : Job {
  using R = std::invoke_result_t<F&>;
  std::optional<F> f;
  Handler handler;
  std::shared_ptr<Outcome<R>> outcome;
  BlockingJob(F&& fn, Handler&& h, std::shared_ptr<Outcome<R>> o)
      : f(std::move(fn)), handler(std::move(h)), outcome(std::move(o)) {}
  void run() override {
    try {
      if constexpr (std::is_void_v<R>) (*f)();
      else outcome->value.emplace((*f)());
    } catch (...) {
      outcome->error = std::current_exception();
    }
    // The job ends whole before the coroutine resumes: what its captures hold is released here,
    // and from now on only the loop touches the outcome (an exception in it included).
    f.reset();
    outcome.reset();
    // Resumes the awaiting coroutine on its own executor (the loop), never on this worker.
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
  }
};

// The result travels through a shared Outcome, so the completion carries no value.
template <class F>
auto await_on(Lane* lane, F f, bool own_thread = false) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto outcome = std::make_shared<Outcome<R>>();
  // Named, not a temporary inside the co_await expression: this compiler destroys such
  // temporaries twice.
  auto initiate = [lane, own_thread, &f, outcome](auto handler) {
    auto job = std::make_unique<BlockingJob<F, decltype(handler)>>(std::move(f), std::move(handler), outcome);
    if (own_thread) submit_own_thread(std::move(job));
    else submit(lane, std::move(job));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}
}  // namespace detail

// Runs f() on the worker pool and resumes with its result (or rethrows its exception).
template <class F>
auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  return detail::await_on(nullptr, std::move(f));
}

// The same on a lane: jobs of one lane never overlap and run in the order posted.
template <class F>
auto run_on(Lane& lane, F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  return detail::await_on(&lane, std::move(f));
}

// The same on a thread of its own, for work that may wait without bound (a folder dialog the
// user keeps open): the small pool, which database connections share, is never held by it.
template <class F>
auto run_on_own_thread(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  return detail::await_on(nullptr, std::move(f), true);
}

// Fire-and-forget job on a lane (used to close a connection from a destructor).
void post_to(Lane& lane, std::function<void()> job);

}  // namespace drovale::runtime
