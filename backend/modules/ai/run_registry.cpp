#include "backend/modules/ai/run_registry.hpp"

#include "backend/logging_setup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <map>
#include <vector>

namespace drovale::ai {

// One run's frames. Readers keep the list they read from, so that once the first of several
// readers has taken the history down the others still pass on what they have not yet sent.
struct RunHistory {
  std::vector<std::string> frames;
  bool finished = false;
};

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.ai.drovale_loop");
  return logger;
}

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// What the registry knows of one chat. A record back to all defaults is dropped.
struct Record {
  bool busy = false;
  bool stop = false;  // a stop was asked
  std::int64_t steps = 0;
  std::shared_ptr<RunHistory> history;  // the current run's frames, until a reader takes them down
  bool finished = false;                // the last run ended and no reader has seen its end yet

  bool is_default() const { return !busy && !stop && steps == 0 && !history && !finished; }
};

// Touched only on the event-loop thread, so no locks.
std::map<std::int64_t, Record>& records() {
  static std::map<std::int64_t, Record> r;
  return r;
}

const Record* find(std::int64_t chat_id) {
  auto it = records().find(chat_id);
  return it == records().end() ? nullptr : &it->second;
}

// Applies one change to the chat's record (made when missing), dropping it when back to defaults.
template <class Change>
void change(std::int64_t chat_id, Change&& apply) {
  auto it = records().try_emplace(chat_id).first;
  apply(it->second);
  if (it->second.is_default()) records().erase(it);
}

std::shared_ptr<RunHistory> current_history(std::int64_t chat_id) {
  const Record* r = find(chat_id);
  return r ? r->history : nullptr;
}

}  // namespace

// --- readers of the records ---

bool is_busy(std::int64_t chat_id) {
  const Record* r = find(chat_id);
  return r && r->busy;
}

std::optional<std::int64_t> any_busy_except(std::int64_t chat_id) {
  for (const auto& [id, r] : records())
    if (r.busy && id != chat_id) return id;
  return std::nullopt;
}

std::optional<std::int64_t> any_busy() {
  for (const auto& [id, r] : records())
    if (r.busy) return id;
  return std::nullopt;
}

std::int64_t get_step_count(std::int64_t chat_id) {
  const Record* r = find(chat_id);
  return r ? r->steps : 0;
}

bool should_stop(std::int64_t chat_id) {
  const Record* r = find(chat_id);
  return r && r->stop;
}

std::size_t history_count() {
  std::size_t n = 0;
  for (const auto& [id, r] : records())
    if (r.history) ++n;
  return n;
}

// --- changes ---

void request_stop(std::int64_t chat_id) {
  change(chat_id, [](Record& r) { r.stop = true; });
  log().info("Stop requested for chat_id=%s", chat_id);
}

Registration begin_run(std::int64_t chat_id) {
  auto history = std::make_shared<RunHistory>();
  change(chat_id, [&](Record& r) {
    r.history = history;
    r.finished = false;
    r.busy = true;
    r.stop = false;
  });
  FrameSink record = [chat_id, history](std::string frame) {
    if (current_history(chat_id) != history) return;  // taken down: dropped
    history->frames.push_back(std::move(frame));
  };
  return Registration{std::move(history), std::move(record)};
}

void enter_run(std::int64_t chat_id) {
  change(chat_id, [](Record& r) {
    r.busy = true;
    r.stop = false;
  });
}

void set_step_count(std::int64_t chat_id, std::int64_t steps) {
  change(chat_id, [steps](Record& r) { r.steps = steps; });
}

void end_run(std::int64_t chat_id, const std::shared_ptr<RunHistory>& history) {
  change(chat_id, [&](Record& r) {
    r.busy = false;
    r.stop = false;
    r.steps = 0;
    if (history) r.finished = true;
  });
  if (history) history->finished = true;
}

// --- replaying a run ---

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> stop_asked(std::int64_t chat_id) {
  while (!should_stop(chat_id)) co_await sleep_for(kPollInterval);
}

namespace {

struct ReaderState {
  std::int64_t chat_id = 0;
  std::int64_t skip = 0;
  std::int64_t skipped = 0;
  std::size_t position = 0;
  std::shared_ptr<RunHistory> list;
  bool ended = false;

  // Frames from the current position, joined; marks the end when there is nothing more.
  std::string take() {
    if (!list) list = current_history(chat_id);
    std::string out;
    if (list) {
      while (position < list->frames.size()) {
        const std::string& frame = list->frames[position++];
        // The frame's own event line, not its text anywhere: an answer may quote that line.
        if (skipped < skip && frame.starts_with("event: assistant_step\n")) {
          ++skipped;
          continue;
        }
        out += frame;
      }
    }
    // End test and take-down in one step. A reader whose list was taken down by another reader
    // (or replaced by a next run) has passed on all of it by now, and ends as well.
    change(chat_id, [this](Record& r) {
      const bool current = list && r.history == list;
      if (list && (list->finished || !current)) {
        if (current) {
          r.history.reset();
          r.finished = false;
        }
        ended = true;
      } else if (!list && (r.finished || !r.busy)) {
        r.finished = false;
        ended = true;
      }
    });
    return out;
  }
};

}  // namespace

FrameSource stream_events(std::int64_t chat_id, std::int64_t skip_assistant_steps) {
  auto state = std::make_shared<ReaderState>();
  state->chat_id = chat_id;
  state->skip = skip_assistant_steps;
  // Attached now, so that a reader made right after a registration sees that run's list.
  state->list = current_history(chat_id);
  return [state]() -> asio::awaitable<std::optional<std::string>> {
    for (;;) {
      if (state->ended) co_return std::nullopt;
      std::string chunk = state->take();
      if (!chunk.empty()) co_return chunk;
      if (state->ended) co_return std::nullopt;
      co_await sleep_for(kPollInterval);
    }
  };
}

}  // namespace drovale::ai
