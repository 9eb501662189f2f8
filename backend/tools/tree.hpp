#pragma once
// The Tree tool: a folder drawn as an indented tree, folders first, hidden names left out,
// bounded by a number of entries.
#include "backend/tools/registry.hpp"

namespace drovale::tools::tree {

extern const boost::json::object TOOL_SCHEMA;

std::string execute(const Arguments& arguments, std::string_view project_path);
// The same with the limits from the caller (and the walker's directory reader; empty: the system's).
std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory);

}  // namespace drovale::tools::tree
