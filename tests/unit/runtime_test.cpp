// The loop/worker split: blocking work runs off the loop thread and the coroutine resumes on it.
#include "backend/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// What a job captures is released before the awaiting coroutine resumes, so the coroutine never
// races the worker over it (a file still open, the last hold on an object of the loop's).
TEST(Runtime, AJobsCapturesAreReleasedBeforeTheCoroutineResumes) {
  struct State {
    std::atomic<bool> resumed{false};
    std::atomic<int> released{0};  // 1: before the coroutine resumed, 2: after
  };
  struct Capture {
    std::shared_ptr<State> state;
    ~Capture() {
      if (!state) return;
      // Waits a little for a coroutine that resumed too early, so the wrong order cannot pass
      // by luck; in the right order nothing can resume meanwhile and the wait simply runs out.
      for (int i = 0; i < 100 && !state->resumed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      state->released = state->resumed ? 2 : 1;
    }
  };
  auto state = std::make_shared<State>();
  runtime::block_on(([state]() -> asio::awaitable<void> {
    auto capture = std::make_shared<Capture>();
    capture->state = state;
    auto job = [capture = std::move(capture)] { return 1; };
    co_await runtime::run_blocking(std::move(job));
    state->resumed = true;
    EXPECT_EQ(state->released, 1);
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
