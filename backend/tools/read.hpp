#pragma once
// The Read tool: a numbered window of a file's lines, read as a stream so that memory stays
// bounded whatever the file's size, with the same answer as reading the whole file.
#include "backend/tools/registry.hpp"

namespace drovale::tools::read {

extern const boost::json::object TOOL_SCHEMA;

std::string execute(const Arguments& arguments, std::string_view project_path);
// The same with the limits from the caller (and the walker's directory reader; empty: the system's).
std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory);

}  // namespace drovale::tools::read
