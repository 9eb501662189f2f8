#include "backend/modules/ai/tool_args.hpp"

#include "backend/tools/base.hpp"

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#endif

#include <stdexcept>

namespace drovale::ai {

namespace {

#if defined(_WIN32)
// Windows' rules: "\" separates too, and a drive with its separator, a share or a leading
// separator makes a path absolute.
constexpr std::string_view kSeparators = "/\\";
bool absolute_path(std::string_view p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) ||
         (p.size() >= 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\'));
}
#else
constexpr std::string_view kSeparators = "/";
bool absolute_path(std::string_view p) { return p.starts_with('/'); }
#endif

// Joins a relative path to the project folder: empty and "." components dropped, ".." kept.
std::string join_relative(std::string_view project, std::string_view relative) {
  std::string out(project);
  std::size_t i = 0;
  while (i <= relative.size()) {
    std::size_t slash = relative.find_first_of(kSeparators, i);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view part = relative.substr(i, slash - i);
    if (!part.empty() && part != ".") {
      if (out.empty() || kSeparators.find(out.back()) == std::string_view::npos) out += '/';
      out += part;
    }
    i = slash + 1;
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace

json::object prepare_args(std::string_view tool_name, const json::value& args, std::string_view project_path) {
  if (!args.is_object()) throw PrepareArgsError("ArgumentsNotObject", "tool arguments are not an object");
  json::object out = args.get_object();
  for (std::string_view key : {std::string_view("file_path"), std::string_view("path")}) {
    json::value* v = out.if_contains(key);
    if (tools::detail::counts_as_absent(v)) continue;
    if (!v->is_string()) throw PrepareArgsError("PathNotText", std::string(key) + " is not a text");
    std::string_view value = v->get_string();
    if (absolute_path(value)) continue;
    *v = join_relative(project_path, value);
  }
  return out;
}

std::string canonical_project_path(std::string_view project_path) {
  auto resolved = tools::detail::resolve_path(tools::detail::expand_home(project_path));
  if (!resolved) throw std::runtime_error("project path cannot be resolved");
#if defined(_WIN32)
  // As users write it ("C:\x", not "\\?\C:\x"): the form absolute paths from the service and
  // the stored project path take, so both confine and strip alike.
  return platform::plain_path(*resolved);
#else
  return *resolved;
#endif
}

}  // namespace drovale::ai
