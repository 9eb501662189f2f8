#pragma once
// The SearchContent tool: a case-insensitive regular-expression search of file contents by
// `rg` as a child process, or by the built-in search on PCRE2 when `rg` is not installed.
#include "backend/tools/registry.hpp"

namespace drovale::tools::search_content {

extern const boost::json::object TOOL_SCHEMA;
// What the tool does, in the words a model needs to choose it (offered beside TOOL_SCHEMA).
inline constexpr std::string_view TOOL_DESCRIPTION =
    "Search the contents of files with a case-insensitive regular expression. Lists the matching "
    "files, or the matching lines with output_mode \"content\".";

std::string execute(const Arguments& arguments, std::string_view project_path);
// The same with the limits from the caller (and the walker's directory reader; empty: the system's).
std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory);

// The built-in search, used when `rg` is not on PATH. `context` and `head_limit` are the
// call's values after coercion (null when absent). It searches with `threads` workers (1: on
// the calling thread alone) and answers exactly as a search of one file after another would.
std::string builtin_search(std::string_view pattern, const std::string& search_path, std::string_view output_mode,
                            const boost::json::value& context, const boost::json::value& head_limit,
                            std::int64_t max_output_chars, std::int64_t default_files_limit,
                            std::string_view project_path = {}, const walk::DirectoryReader& list_directory = {},
                            unsigned threads = 1);

}  // namespace drovale::tools::search_content
