#include "backend/platform/stop_events.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>

#include <windows.h>

namespace drovale::platform {

namespace asio = boost::asio;

namespace {

// Shared with the handler, which the system calls on a thread of its own.
struct ConsoleStop {
  std::mutex mutex;
  std::condition_variable cv;
  asio::io_context* loop = nullptr;  // a run is under way: a stop goes to its loop
  bool finished = false;             // that run has ended and its log is flushed
  // Loop side only: the stop was asked for, and the timer wait() waits on.
  bool requested = false;
  asio::steady_timer* waiter = nullptr;
};

ConsoleStop& console_stop() {
  static ConsoleStop state;
  return state;
}

// On the loop: marks the stop and wakes wait() if it already waits.
void request_stop() {
  auto& s = console_stop();
  s.requested = true;
  if (s.waiter != nullptr) s.waiter->cancel();
}

ConsoleEvent console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return ConsoleEvent::interrupt;
    case CTRL_BREAK_EVENT: return ConsoleEvent::break_key;
    case CTRL_CLOSE_EVENT: return ConsoleEvent::window_closed;
    case CTRL_LOGOFF_EVENT: return ConsoleEvent::log_off;
    case CTRL_SHUTDOWN_EVENT: return ConsoleEvent::shut_down;
    default: return ConsoleEvent::other;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  const ConsoleStopRule rule = console_stop_rule(console_event(event));
  if (!rule.stops) return FALSE;
  auto& s = console_stop();
  std::unique_lock lock(s.mutex);
  if (s.loop == nullptr) return FALSE;  // not serving (yet): the system's own handling ends the process
  if (!s.finished) asio::post(*s.loop, request_stop);
  if (rule.waits_for_end) s.cv.wait(lock, [&] { return s.finished; });
  return TRUE;
}

}  // namespace

struct StopEvents::State {};

StopEvents::StopEvents(asio::io_context& loop) {
  auto& s = console_stop();
  {
    std::lock_guard lock(s.mutex);
    s.loop = &loop;
    s.finished = false;
    s.requested = false;
  }
  // A process started in a new process group begins with Ctrl+C ignored; the user's Ctrl+C
  // should still stop the server.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopEvents::~StopEvents() {
  auto& s = console_stop();
  std::lock_guard lock(s.mutex);
  s.finished = true;
  s.cv.notify_all();
}

asio::awaitable<void> StopEvents::wait() {
  auto& s = console_stop();
  if (s.requested) co_return;
  asio::steady_timer timer(*s.loop, asio::steady_timer::time_point::max());
  s.waiter = &timer;
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  s.waiter = nullptr;
}

}  // namespace drovale::platform
