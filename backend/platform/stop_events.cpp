/*
 * Turns a console event into its stop rule through one stateless switch.
 */
#include "backend/platform/stop_events.hpp"

namespace drovale::platform {

ConsoleStopRule console_stop_rule(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::interrupt:
    case ConsoleEvent::break_key: return {true, false};
    case ConsoleEvent::window_closed:
    case ConsoleEvent::log_off:
    case ConsoleEvent::shut_down: return {true, true};
    case ConsoleEvent::other: break;
  }
  // Both flags stay false, so the console handler declines the event.
  return {};
}

}  // namespace drovale::platform
