#include "backend/modules/ai/tool_args.hpp"

#include "backend/tools/arguments.hpp"
#include "backend/platform/files.hpp"
#include "backend/tools/paths.hpp"

#include <stdexcept>

namespace drovale::ai {

json::object prepare_args(std::string_view tool_name, const json::value& args, std::string_view project_path) {
  if (!args.is_object()) throw PrepareArgsError("ArgumentsNotObject", "tool arguments are not an object");
  json::object out = args.get_object();
  for (std::string_view key : {std::string_view("file_path"), std::string_view("path")}) {
    json::value* v = out.if_contains(key);
    if (tools::detail::counts_as_absent(v)) continue;
    if (!v->is_string()) throw PrepareArgsError("PathNotText", std::string(key) + " is not a text");
    std::string_view value = v->get_string();
    if (tools::is_absolute(value)) continue;
    *v = tools::join_relative(project_path, value);
  }
  return out;
}

std::string canonical_project_path(std::string_view project_path) {
  auto resolved = tools::detail::resolve_path(tools::detail::expand_home(project_path));
  if (!resolved) throw std::runtime_error("project path cannot be resolved");
  // As users write it ("C:\x", not "\\?\C:\x"): the form absolute paths from the service and
  // the stored project path take, so both confine and strip alike. A POSIX path, which starts
  // with "/", stays as it is.
  return platform::plain_path(*resolved);
}

}  // namespace drovale::ai
