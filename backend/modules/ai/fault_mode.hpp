#pragma once
// The simulated-fault mode: a question that starts with FAULT_PREFIX never reaches the service.
// It lets the front end (and its tests) show every way a run can end without a service that
// fails on demand: "__FAULT__CODE" ends with an `error` frame of that code, "__FAULT__AUTH_ERROR"
// with `auth_error`, "__FAULT__MODEL_STEPS_EXCEEDED" with a stored answer forced by the step
// limit; ":{json}" after the code gives the frame's members (message, context, reason,
// max_steps). The question is stored like any other; no stop check applies.
#include "backend/modules/ai/run_registry.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace drovale::database {
class Db;
}

namespace drovale::ai {

inline constexpr std::string_view FAULT_PREFIX = "__FAULT__";

// Stores the question (its row id in `question_id` as soon as it is stored), pauses as a
// service would, then hands the chosen outcome's one frame to `emit`. Database failures are
// thrown to the caller.
asio::awaitable<void> run_simulated_fault(database::Db& db, std::int64_t chat_id, std::string question,
                                          const FrameSink& emit, std::int64_t& question_id);

}  // namespace drovale::ai
