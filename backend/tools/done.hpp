#pragma once
// The Done tool: echoes the final answer back as "INVESTIGATION_COMPLETE: " and one JSON line.
#include "backend/tools/registry.hpp"

namespace drovale::tools::done {

extern const boost::json::object TOOL_SCHEMA;

std::string execute(const Arguments& arguments, std::string_view project_path);

}  // namespace drovale::tools::done
