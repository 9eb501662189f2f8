#pragma once
// The Tree tool: a folder drawn as an indented tree, folders first, hidden names left out,
// bounded by a number of entries.
#include "backend/tools/base.hpp"

namespace drovale::tools::tree {

extern const boost::json::object TOOL_SCHEMA;

std::string execute(const Arguments& arguments, std::string_view project_path);

}  // namespace drovale::tools::tree
