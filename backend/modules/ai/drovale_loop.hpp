#pragma once
// The investigation engine beside the protocol: the investigation loop (run_drovale_loop) and
// the in-memory run registry that starts runs in the background, records their frames and
// replays them to any number of readers.
//
// Threading: everything here runs on the event-loop thread (runtime::loop()) and takes no
// locks. The groups of registry changes that must not interleave with other requests (the busy
// checks of "ask" with the registration, the registration itself, the end of a run, a reader's
// end test with its take-down) are written without a co_await inside, which on one thread makes
// each of them a single step. Tool calls run on the worker pool; the run's database connection
// runs its statements on a lane of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace drovale::database {
class Db;
}

namespace drovale::ai {

namespace asio = boost::asio;
namespace json = boost::json;

// A question starting with this runs the simulated-error mode and never reaches the service.
inline constexpr std::string_view FAULT_PREFIX = "__FAULT__";

// --- frames and stored rows ---

// One Server-Sent-Events frame: "event: NAME\ndata: JSON\n\n" (", " and ": ", raw UTF-8).
std::string sse(std::string_view event, const json::value& data);

// A column of an inserted message row: name and value (NULL, integer or text).
struct Column {
  std::string name;
  std::optional<std::string> text;  // nothing: NULL
};
// Inserts one messages row with these columns in this order (app_version added when not
// given), commits, and returns the new id.
asio::awaitable<std::int64_t> save_message(database::Db& db, std::int64_t chat_id, std::vector<Column> columns);
// Sets the chat's updated_at to now and commits.
asio::awaitable<void> touch_chat(database::Db& db, std::int64_t chat_id);

// The arguments with relative `file_path` and `path` values joined to the project folder.
// Throws PrepareArgsError when the arguments are not an object or a path value is not a text.
json::object prepare_args(std::string_view tool_name, const json::value& args, std::string_view project_path);
class PrepareArgsError : public std::runtime_error {
 public:
  PrepareArgsError(std::string kind, const std::string& what) : std::runtime_error(what), kind(std::move(kind)) {}
  std::string kind;
};

// The project path of a run: "~" expanded, absolute, links and "." / ".." resolved (a missing
// path still made absolute). Throws when it cannot be resolved (a link loop).
std::string canonical_project_path(std::string_view project_path);

// --- the loop ---

// Receives each frame of a run, in order, as it is produced.
using FrameSink = std::function<void(std::string frame)>;

// Runs one investigation to its end, handing every frame to `emit`. Never throws: every
// outcome is a frame (or, for a failure before the run could start, no frame); the registry
// marks of the chat are cleared as its last act.
asio::awaitable<void> run_drovale_loop(std::int64_t chat_id, std::string question, std::string project_path,
                                       std::string project_name, json::object settings, FrameSink emit);

// --- the run registry (all on the event-loop thread) ---

bool is_busy(std::int64_t chat_id);
// A busy chat other than the given one.
std::optional<std::int64_t> any_busy_except(std::int64_t chat_id);
// The busy chat, if any (at most one runs).
std::optional<std::int64_t> any_busy();
std::int64_t get_step_count(std::int64_t chat_id);
void request_stop(std::int64_t chat_id);
bool should_stop(std::int64_t chat_id);
void clear(std::int64_t chat_id);

// Registers the run and starts it as a detached task on the loop; returns at once.
void start_loop_task(std::int64_t chat_id, std::string question, std::string project_path, std::string project_name,
                     json::object settings);

// A reader of a chat's frames, as the chunk source of an event-stream response: each call
// returns the frames added since the last one (joined), waiting in 50 ms polls while there are
// none, and nothing once the run has ended and every frame was passed on. It replays from the
// run's first frame, less the first `skip_assistant_steps` interim steps. A reader whose client
// went away is simply no longer called; it removes nothing.
using FrameSource = std::function<asio::awaitable<std::optional<std::string>>()>;
FrameSource stream_events(std::int64_t chat_id, std::int64_t skip_assistant_steps = 0);

// For tests of this process: the number of chats with a recorded history.
std::size_t history_count();

}  // namespace drovale::ai
