#pragma once
// The Server-Sent-Events frames a run hands to its readers: "event: NAME\ndata: JSON\n\n"
// (", " and ": " separators, raw UTF-8), the `done` frame of an answer, and reading a frame's
// parts back (the run records how it ended from its last frame).
//
// Contract: frames are built only here, so every frame of the loop and of the simulated-fault
// mode has one form; frame_event and frame_data take frames built by sse.
#include "backend/modules/ai/reply.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace drovale::ai {

namespace json = boost::json;

std::string sse(std::string_view event, const json::value& data);

// The `done` frame: the answer's members in the service's order, then `ts`, the time of sending
// in seconds since 1970.
std::string done_frame(FinalAnswer answer);

// The event name of a frame, and the JSON text after "data: ".
std::string_view frame_event(std::string_view frame);
std::string_view frame_data(std::string_view frame);

}  // namespace drovale::ai
