#pragma once
// The run registry: one record per chat of the investigations this process runs (busy mark,
// stop flag, step count, the run's recorded frames and whether they are complete), and the
// readers that replay those frames to event-stream responses.
//
// Threading: everything here runs on the event-loop thread (runtime::loop()) and takes no
// locks. A record changes only through the operations below, and each group of changes that
// must not interleave with other requests is one of them, with no co_await inside, which on one
// thread makes it a single step: the registration (begin_run), the run's own start and end marks
// (enter_run, end_run), and a reader's end test with its take-down (inside stream_events). The
// busy checks of "ask" read with is_busy / any_busy_except and register with begin_run in the
// same step.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace drovale::ai {

namespace asio = boost::asio;

// Receives each frame of a run, in order, as it is produced.
using FrameSink = std::function<void(std::string frame)>;

// --- readers of the records ---

bool is_busy(std::int64_t chat_id);
// A busy chat other than the given one.
std::optional<std::int64_t> any_busy_except(std::int64_t chat_id);
// The busy chat, if any (at most one runs).
std::optional<std::int64_t> any_busy();
std::int64_t get_step_count(std::int64_t chat_id);
bool should_stop(std::int64_t chat_id);
// Ends once a stop is asked for the chat, looking as often as the event streams do (50 ms): the
// other side of a race with a request that a stop must cut short.
asio::awaitable<void> stop_asked(std::int64_t chat_id);
// For tests of this process: the number of chats with a recorded history.
std::size_t history_count();

// --- changes ---

// Asks the chat's run to stop at its next stop check (kept until the chat's next run starts).
void request_stop(std::int64_t chat_id);

// One run's recorded frames, as begin_run registered them.
struct RunHistory;

// A registered run: its history, and the sink that records the run's frames into it for as
// long as it is the chat's current history (a frame after its take-down is dropped).
struct Registration {
  std::shared_ptr<RunHistory> history;
  FrameSink record;
};
// The registration of a run started in the background: a new, empty history (replacing any
// earlier one), not finished, busy, no stop asked.
Registration begin_run(std::int64_t chat_id);
// The run itself starting: busy, and a stop asked before it could start forgotten.
void enter_run(std::int64_t chat_id);
void set_step_count(std::int64_t chat_id, std::int64_t steps);
// The end of a run: not busy, no stop, no steps; with the run's history (a run begun by
// begin_run), that history complete, so its readers end once they have passed it on.
void end_run(std::int64_t chat_id, const std::shared_ptr<RunHistory>& history);

// --- replaying a run ---

// A reader of a chat's frames, as the chunk source of an event-stream response: each call
// returns the frames added since the last one (joined), waiting in 50 ms polls while there are
// none, and nothing once the run has ended and every frame was passed on. It replays from the
// run's first frame, less the first `skip_assistant_steps` interim steps. A reader whose client
// went away is simply no longer called; it removes nothing. The first reader to pass on a
// complete history takes it down; the others keep the list they read from and still end well.
using FrameSource = std::function<asio::awaitable<std::optional<std::string>>()>;
FrameSource stream_events(std::int64_t chat_id, std::int64_t skip_assistant_steps = 0);

}  // namespace drovale::ai
