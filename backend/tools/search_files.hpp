#pragma once
// The SearchFiles tool: file paths matching a case-insensitive path pattern ("*", "?",
// bracket sets, "**"), sorted, with a sample balanced over directories when there are many.
#include "backend/tools/registry.hpp"

#include <utility>
#include <vector>

namespace drovale::tools::search_files {

extern const boost::json::object TOOL_SCHEMA;
// What the tool does, in the words a model needs to choose it (offered beside TOOL_SCHEMA).
inline constexpr std::string_view TOOL_DESCRIPTION =
    "Find files whose path matches a glob pattern (such as **/*.py); paths are relative to the "
    "project folder.";

std::string execute(const Arguments& arguments, std::string_view project_path);
// The same with the limits from the caller (and the walker's directory reader; empty: the system's).
std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory);

// Every letter outside a bracket expression becomes "[" + lower + upper + "]".
std::string make_case_insensitive(std::string_view pattern);

// (summary text, chosen paths) for `paths` sorted by code point, more than `limit` of them.
std::pair<std::string, std::vector<std::string>> balanced_sample(const std::vector<std::string>& paths,
                                                                  std::string_view search_dir, std::int64_t limit);

}  // namespace drovale::tools::search_files
