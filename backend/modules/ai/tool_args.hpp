#pragma once
// A tool call's arguments and the project folder they are read against: the project path of a
// run made canonical once at its start, and the relative `file_path` and `path` values of each
// call joined to it before the tool runs (the tools confine every path to the folder).
//
// Contract: pure functions of their arguments apart from the file system lookups of
// canonical_project_path; used by the run on the event-loop thread.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace drovale::ai {

namespace json = boost::json;

// The arguments with relative `file_path` and `path` values joined to the project folder.
// Throws PrepareArgsError when the arguments are not an object or a path value is not a text.
json::object prepare_args(std::string_view tool_name, const json::value& args, std::string_view project_path);
class PrepareArgsError : public std::runtime_error {
 public:
  PrepareArgsError(std::string kind, const std::string& what) : std::runtime_error(what), kind(std::move(kind)) {}
  std::string kind;
};

// The project path of a run: "~" expanded, absolute, links and "." / ".." resolved (a missing
// path still made absolute). Throws when it cannot be resolved (a link loop).
std::string canonical_project_path(std::string_view project_path);

}  // namespace drovale::ai
