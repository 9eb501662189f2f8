#pragma once
// The Read tool: a numbered window of a file's lines, read as a stream so that memory stays
// bounded whatever the file's size, with the same answer as reading the whole file.
#include "backend/tools/registry.hpp"

namespace drovale::tools::read {

extern const boost::json::object TOOL_SCHEMA;
// What the tool does, in the words a model needs to choose it (offered beside TOOL_SCHEMA).
inline constexpr std::string_view TOOL_DESCRIPTION =
    "Read numbered lines of a file (a path relative to the project folder), from offset, at most limit "
    "lines.";

std::string execute(const Arguments& arguments, std::string_view project_path);
// The same with the limits from the caller (and the walker's directory reader; empty: the system's).
std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory);

}  // namespace drovale::tools::read
