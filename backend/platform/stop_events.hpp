#pragma once
// The system's requests that a running server stop: SIGINT and SIGTERM on Linux and macOS (with
// SIGPIPE ignored, so a broken connection surfaces as a write error); on Windows the console's
// events (Ctrl+C, Ctrl+Break, the window closed, log-off, shut-down), which reach a handler on a
// thread of the system's and are posted to the loop. Which console events stop, and after which
// the process is ended as soon as the handler returns, is a plain rule, tested on every host.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>

namespace drovale::platform {

enum class ConsoleEvent { interrupt, break_key, window_closed, log_off, shut_down, other };

struct ConsoleStopRule {
  bool stops = false;           // the event ends the run
  bool waits_for_end = false;   // the handler waits until the run has ended and flushed its log
};

// The rule for one console event: the first two stop, the next three stop and wait (the system
// ends the process when the handler returns), any other is left to the system.
ConsoleStopRule console_stop_rule(ConsoleEvent event);

// While it lives, the system's stop requests are caught for `loop` and wait() ends on the first.
// Made before start-up, so that a stop during start-up waits for the shutdown step; its end
// (after the log was flushed, or on a failure on the way out) lets a waiting handler return.
// One at a time per process.
class StopEvents {
 public:
  explicit StopEvents(boost::asio::io_context& loop);
  ~StopEvents();
  StopEvents(const StopEvents&) = delete;
  StopEvents& operator=(const StopEvents&) = delete;

  // On the loop: returns when a stop has been asked for (at once when one already was).
  boost::asio::awaitable<void> wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace drovale::platform
