#pragma once
// The investigation loop: one run of a question, from storing it to its last frame. Beside it
// in this folder: the protocol (protocol.hpp and its parts) reads each reply into what it asks
// for (reply.*) and names its failures (failures.*), frames.* builds the frames, tool_args.*
// prepares each call's arguments, the run registry (run_registry.*) holds the state of the runs
// and replays their frames, the chat store (modules/chats/store.*) writes the rows, and the
// simulated-fault mode has a file of its own (fault_mode.*).
//
// Threading: a run is a coroutine on the event-loop thread (runtime::loop()); tool calls run on
// the worker pool, and the run's database connection runs its statements on a lane of its own.
// The registry's rules are in run_registry.hpp.
#include "backend/modules/ai/run_registry.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace drovale::ai {

namespace asio = boost::asio;
namespace json = boost::json;

// Runs one investigation to its end, handing every frame to `emit`. Never throws: every
// outcome is a frame (or, for a failure before the run could start, no frame); the run's
// registry marks are set as it starts and cleared as its last act (enter_run, end_run).
asio::awaitable<void> run_drovale_loop(std::int64_t chat_id, std::string question, std::string project_path,
                                       std::string project_name, json::object settings, FrameSink emit);

// Registers the run (begin_run) and starts it as a detached task on the loop, recording its
// frames for the readers of stream_events; returns at once.
void start_loop_task(std::int64_t chat_id, std::string question, std::string project_path, std::string project_name,
                     json::object settings);

}  // namespace drovale::ai
