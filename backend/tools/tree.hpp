#pragma once
// The Tree tool: a folder drawn as an indented tree, folders first, hidden names left out,
// bounded by a number of entries.
#include "backend/tools/registry.hpp"

namespace drovale::tools::tree {

extern const boost::json::object TOOL_SCHEMA;
// What the tool does, in the words a model needs to choose it (offered beside TOOL_SCHEMA).
inline constexpr std::string_view TOOL_DESCRIPTION =
    "List the folders and files below a folder (the project folder when path is absent), to a depth.";

std::string execute(const Arguments& arguments, std::string_view project_path);
// The same with the limits from the caller (and the walker's directory reader; empty: the system's).
std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory);

}  // namespace drovale::tools::tree
