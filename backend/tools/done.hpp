#pragma once
// The Done tool: echoes the final answer back as "INVESTIGATION_COMPLETE: " and one JSON line.
#include "backend/tools/registry.hpp"

namespace drovale::tools::done {

extern const boost::json::object TOOL_SCHEMA;
// What the tool does, in the words a model needs to choose it (offered beside TOOL_SCHEMA).
inline constexpr std::string_view TOOL_DESCRIPTION =
    "Finish the investigation: the final answer with its sources and a confidence. Always end with it.";

std::string execute(const Arguments& arguments, std::string_view project_path);

}  // namespace drovale::tools::done
