#pragma once
// The tool registry and the one entry point the investigation loop calls for every tool call.
// Tools are plain blocking functions (coerced arguments, project folder) -> text; they answer
// every failure they foresee with a text beginning "Error", and leave by a ToolError (or any
// other exception) when they meet one they do not foresee. A tool's declared parameters are
// the one description of it: they drive the argument coercion and are what a model is offered.
#include "backend/tools/arguments.hpp"
#include "backend/tools/limits.hpp"
#include "backend/tools/walk.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::tools {

// (coerced arguments, project folder; empty means the current directory) -> result text.
using Executor = std::function<std::string(const Arguments&, std::string_view)>;

// A tool that takes its limits (and the walker's directory reader) from the caller.
using LimitedExecutor = std::function<std::string(const Arguments&, std::string_view, const ToolLimits&,
                                                  const walk::DirectoryReader&)>;

// Stores (parameters, executor, description) under `name`, replacing an earlier entry of that name.
void register_tool(std::string name, boost::json::object parameters, Executor executor,
                   std::string_view description = {});

// A registered tool as a model is offered it: its name, what it does and its declared parameters
// (the same schema that drives the argument coercion), all written once, in the tool's unit.
struct ToolDeclaration {
  std::string name;
  std::string description;
  boost::json::object parameters;
};
// Every registered tool, in the order of registration.
std::vector<ToolDeclaration> tool_declarations();

// Runs one tool call: "Error: Unknown tool: {name}" for an unregistered name, otherwise the
// executor's text for the coerced arguments. Unforeseen failures leave as exceptions. This
// form reads the limits from the configuration at every call.
std::string execute_tool(std::string_view tool_name, const Arguments& arguments,
                         std::string_view project_path = {});
// The same with the limits given by the caller; `list_directory` empty means the system's
// (tests pass a reader that hides entry types).
std::string execute_tool(std::string_view tool_name, const Arguments& arguments, std::string_view project_path,
                         const ToolLimits& limits, const walk::DirectoryReader& list_directory = {});

// The arguments converted to the declared parameter types of `tool_name` (unchanged for an
// unknown name).
Arguments coerce_arguments(const Arguments& arguments, std::string_view tool_name);

}  // namespace drovale::tools
