// The loop/worker split: blocking work runs off the loop thread and the coroutine resumes on it.
#include "backend/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace drovale;

TEST(Runtime, BlockingWorkRunsOnWorkerAndResumesOnLoop) {
  // Checks inside these coroutines use EXPECT, because a failing ASSERT does a plain return, which
  // a coroutine does not allow.
  runtime::block_on(([]() -> asio::awaitable<void> {
    // Taken before the first co_await, while the coroutine still runs on the loop's thread.
    auto loop_thread = std::this_thread::get_id();
    auto worker_thread = co_await runtime::run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker_thread, loop_thread);
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    co_await runtime::run_blocking([] {});  // void results too
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
  })());
}

TEST(Runtime, ResultsWithOwnedMemoryArriveIntact) {
  runtime::block_on(([]() -> asio::awaitable<void> {
    // 200 characters are too many for a string's inner buffer, so memory allocated on one thread
    // is handed to another.
    std::string text(200, 'x');
    auto job = [text] { return std::vector<std::string>{text, text + "y"}; };
    auto result = co_await runtime::run_blocking(std::move(job));
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(result[1].size(), 201u);
  })());
}

TEST(Runtime, ExceptionsReachTheAwaitingCoroutine) {
  runtime::block_on(([]() -> asio::awaitable<void> {
    bool caught = false;
    try {
      // The declared int makes this a job with a result; without it the lambda would return void.
      co_await runtime::run_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
    EXPECT_TRUE(caught);
  })());
}

TEST(Runtime, LaneRunsJobsInOrderOneAtATime) {
  runtime::block_on(([]() -> asio::awaitable<void> {
    auto lane = runtime::make_lane();
    std::vector<int> seen;  // touched only by the lane's jobs, which never overlap
    for (int i = 0; i < 50; ++i) runtime::post_to(*lane, [&seen, i] { seen.push_back(i); });
    // This job queues behind the 50 posted ones, so once it answers they have all run, and seen
    // can be read here without a lock.
    auto size = co_await runtime::run_on(*lane, [&seen] { return seen.size(); });
    EXPECT_EQ(size, 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  })());
}
