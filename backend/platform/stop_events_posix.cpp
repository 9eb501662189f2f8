#include "backend/platform/stop_events.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace drovale::platform {

namespace asio = boost::asio;

struct StopEvents::State {
  explicit State(asio::io_context& loop) : signals(loop, SIGINT, SIGTERM) {}
  asio::signal_set signals;
};

StopEvents::StopEvents(asio::io_context& loop) {
  // Broken connections surface as write errors, not as a signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  state_ = std::make_unique<State>(loop);
}

StopEvents::~StopEvents() = default;

asio::awaitable<void> StopEvents::wait() { co_await state_->signals.async_wait(asio::use_awaitable); }

}  // namespace drovale::platform
