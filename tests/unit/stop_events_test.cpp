// The system's stop requests to a running server: which console events stop it and which wait
// for its end, and (off Windows) a signal ending the wait.
#include "backend/platform/stop_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <csignal>

namespace platform = drovale::platform;
using platform::ConsoleEvent;

TEST(ConsoleStopRule, StopsOnTheFiveEventsAndWaitsWhereTheSystemEndsTheProcess) {
  struct Case {
    ConsoleEvent event;
    bool stops, waits;
  };
  const Case cases[] = {
      {ConsoleEvent::interrupt, true, false},    {ConsoleEvent::break_key, true, false},
      {ConsoleEvent::window_closed, true, true}, {ConsoleEvent::log_off, true, true},
      {ConsoleEvent::shut_down, true, true},     {ConsoleEvent::other, false, false},
  };
  for (const auto& c : cases) {
    const auto rule = platform::console_stop_rule(c.event);
    EXPECT_EQ(rule.stops, c.stops) << static_cast<int>(c.event);
    EXPECT_EQ(rule.waits_for_end, c.waits) << static_cast<int>(c.event);
  }
}

#if !defined(_WIN32)
// A signal that arrives before anyone waits is kept: the wait then ends at once.
TEST(StopEvents, ASignalEndsTheWaitAlsoWhenItCameFirst) {
  for (int sig : {SIGINT, SIGTERM}) {
    boost::asio::io_context loop;
    platform::StopEvents stops(loop);
    std::raise(sig);
    bool ended = false;
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
          co_await stops.wait();
          ended = true;
        },
        boost::asio::detached);
    loop.run();
    EXPECT_TRUE(ended) << sig;
  }
}

TEST(StopEvents, BrokenPipesNoLongerEndTheProcess) {
  boost::asio::io_context loop;
  platform::StopEvents stops(loop);
  EXPECT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
}
#endif
