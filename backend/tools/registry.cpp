/*
 * Keeps the table of tools and runs a call by name against it. Public functions first make sure
 * the built-in tools are stored, so lookups, declarations and outside registrations all see the
 * same filled table. A call finds its entry, converts the arguments by that entry's parameters,
 * then runs the executor under a time limit and turns a TimedOut into an error text. The table has
 * no lock of its own, so registrations must be finished before calls run on several threads.
 */
#include "backend/tools/registry.hpp"

#include "backend/tools/done.hpp"
#include "backend/tools/read.hpp"
#include "backend/tools/search_content.hpp"
#include "backend/tools/search_files.hpp"
#include "backend/tools/tree.hpp"

#include <mutex>
#include <utility>

namespace drovale::tools {

namespace json = boost::json;

namespace {

struct Entry {
  std::string name;
  std::string description;
  json::object parameters;
  Executor executor;
  LimitedExecutor limited;  // the built-in tools; empty for tools registered from outside
};

// Filled once, in the documented order, before the first call; read-only afterwards.
std::vector<Entry>& TOOL_REGISTRY() {
  static std::vector<Entry> registry;
  return registry;
}
std::once_flag registry_filled;

void store(std::string name, std::string_view description, json::object parameters, Executor executor,
           LimitedExecutor limited = {}) {
  auto& reg = TOOL_REGISTRY();
  for (auto& e : reg) {
    // A known name is overwritten in place, so the tool keeps its position in the order of
    // declarations.
    if (e.name == name) {
      e.description = description;
      e.parameters = std::move(parameters);
      e.executor = std::move(executor);
      // Registering over a built-in tool passes an empty form here, which clears the old one;
      // otherwise the call with limits would still run the replaced tool.
      e.limited = std::move(limited);
      return;
    }
  }
  reg.push_back({std::move(name), std::string(description), std::move(parameters), std::move(executor),
                 std::move(limited)});
}

// The built-in tools, in the order a model is offered them: one line per tool.
void ensure_registered() {
  // These go through store, since register_tool would enter call_once again on the same flag.
  // Should one throw, the flag stays unset and the next call repeats the fill, replacing entries
  // already stored instead of doubling them.
  std::call_once(registry_filled, [] {
    store("SearchFiles", search_files::TOOL_DESCRIPTION, search_files::TOOL_SCHEMA, search_files::execute,
          search_files::run);
    store("SearchContent", search_content::TOOL_DESCRIPTION, search_content::TOOL_SCHEMA, search_content::execute,
          search_content::run);
    store("Read", read::TOOL_DESCRIPTION, read::TOOL_SCHEMA, read::execute, read::run);
    store("Tree", tree::TOOL_DESCRIPTION, tree::TOOL_SCHEMA, tree::execute, tree::run);
    store("Done", done::TOOL_DESCRIPTION, done::TOOL_SCHEMA, done::execute);
  });
}

// The pointer refers into the vector, so it holds only until a registration makes the vector grow.
const Entry* find_tool(std::string_view name) {
  ensure_registered();
  for (const auto& e : TOOL_REGISTRY())
    if (e.name == name) return &e;
  return nullptr;
}

// The answer of a call that ran out of time, in the words the rg path uses for its own limit.
std::string timed_out(std::string_view tool_name) {
  const std::string seconds = std::to_string(kTimeLimit.count()) + "s";
  if (tool_name == "SearchContent" || tool_name == "SearchFiles") return "Error: Search timed out (" + seconds + ")";
  return "Error: " + std::string(tool_name) + " timed out (" + seconds + ")";
}

}  // namespace

std::vector<ToolDeclaration> tool_declarations() {
  ensure_registered();
  std::vector<ToolDeclaration> out;
  for (const auto& e : TOOL_REGISTRY()) out.push_back({e.name, e.description, e.parameters});
  return out;
}

void register_tool(std::string name, json::object parameters, Executor executor, std::string_view description) {
  // Built-in tools go in first: filled later, they would overwrite an outside tool of the same
  // name.
  ensure_registered();
  store(std::move(name), description, std::move(parameters), std::move(executor));
}

Arguments coerce_arguments(const Arguments& arguments, std::string_view tool_name) {
  const Entry* tool = find_tool(tool_name);
  return tool ? coerce_to_parameters(arguments, tool->parameters) : arguments;
}

std::string execute_tool(std::string_view tool_name, const Arguments& arguments, std::string_view project_path) {
  const Entry* tool = find_tool(tool_name);
  if (!tool) return "Error: Unknown tool: " + std::string(tool_name);
  Arguments coerced = coerce_arguments(arguments, tool_name);
  // Set after the coercion and alive until the return, so it spans the executor's whole run.
  TimeLimit limit(kTimeLimit);
  try {
    return tool->executor(coerced, project_path);
  } catch (const TimedOut&) {
    return timed_out(tool_name);
  }
}

std::string execute_tool(std::string_view tool_name, const Arguments& arguments, std::string_view project_path,
                         const ToolLimits& limits, const walk::DirectoryReader& list_directory) {
  const Entry* tool = find_tool(tool_name);
  if (!tool) return "Error: Unknown tool: " + std::string(tool_name);
  Arguments coerced = coerce_arguments(arguments, tool_name);
  TimeLimit limit(kTimeLimit);
  try {
    // Done and tools registered from outside have no such form; they run without the caller's
    // limits and directory reader.
    if (tool->limited) return tool->limited(coerced, project_path, limits, list_directory);
    return tool->executor(coerced, project_path);
  } catch (const TimedOut&) {
    return timed_out(tool_name);
  }
}

}  // namespace drovale::tools
