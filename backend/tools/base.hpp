#pragma once
// The tool registry and the one entry point the investigation loop calls for every tool call.
// Tools are plain blocking functions (coerced arguments, project folder) -> text; they answer
// every failure they foresee with a text beginning "Error", and leave by a ToolError (or any
// other exception) when they meet one they do not foresee.
#include "backend/tools/walk.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::tools {

using Arguments = boost::json::object;
// (coerced arguments, project folder; empty means the current directory) -> result text.
using Executor = std::function<std::string(const Arguments&, std::string_view)>;

// A failure that a tool does not foresee. `kind` is a stable short name for logs and for the
// loop's "Error executing {name}: {kind}" text.
class ToolError : public std::runtime_error {
 public:
  ToolError(std::string kind, const std::string& what) : std::runtime_error(what), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Every tool call has the same time limit: past it, a tool stops where it is and answers
// "Error: Search timed out (60s)" (the searches) or "Error: {tool} timed out (60s)".
inline constexpr std::chrono::seconds kTimeLimit{60};

// Thrown from inside a tool (its walk, its reads, its matching) once its time is up.
class TimedOut : public std::runtime_error {
 public:
  TimedOut() : std::runtime_error("time limit reached") {}
};

// While it lives, the tool calls of this thread must end within `limit` (an enclosing limit
// that ends sooner stays in force). execute_tool sets kTimeLimit; tests set shorter ones.
class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::steady_clock::duration limit);
  // The same until a given moment: a worker thread of a tool takes over its caller's limit.
  explicit TimeLimit(std::chrono::steady_clock::time_point until);
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// While it lives, the tool calls of this thread end as if out of time once `flag` is set (the
// other workers of a parallel search, when one of them has ended the search).
class StopSignal {
 public:
  explicit StopSignal(const std::atomic<bool>& flag);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// The limits of the tools, from the "tools" section of the configuration. A caller reads
// them once (an investigation run, at its start) and hands them to every call.
struct ToolLimits {
  std::int64_t read_lines = 100, read_chars = 100000;  // "read": default_lines_limit, max_output_chars
  std::int64_t grep_chars = 50000, grep_files = 200;   // "grep": max_output_chars, default_files_limit
  std::int64_t glob_files = 200, glob_chars = 30000;   // "glob": default_files_limit, max_output_chars
  std::int64_t tree_entries = 100;                     // "tree": default_entries_limit
  std::int64_t grep_threads = 8;                       // "grep": max_threads (the built-in search)
  // A setting present but not a number, by section: that section's tool fails with it at each
  // call, as it did when it read the setting itself.
  std::map<std::string, std::string, std::less<>> bad_settings;

  static ToolLimits from_config();
  // Throws the ToolError of a bad setting in `section`.
  void check(std::string_view section) const;
};

// A tool that takes its limits (and the walker's directory reader) from the caller.
using LimitedExecutor = std::function<std::string(const Arguments&, std::string_view, const ToolLimits&,
                                                  const walk::DirectoryReader&)>;

// Stores (parameters, executor) under `name`, replacing an earlier entry of that name.
void register_tool(std::string name, boost::json::object parameters, Executor executor);

// A registered tool as a model is offered it: its name and its declared parameters (the same
// schema that drives the argument coercion, so it is written once, in the tool's unit).
struct ToolDeclaration {
  std::string name;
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

// The arguments converted to the declared parameter types of `tool_name`.
Arguments coerce_arguments(const Arguments& arguments, std::string_view tool_name);

// Whether `location` lies in the project folder once both are resolved (symbolic links
// followed, "." and ".." removed); a location that cannot be resolved is outside.
bool is_within_project(std::string_view location, std::string_view project_path);

// A result text with every "\" turned into "/" and the project folder's path followed by "/"
// removed. A project folder that is the file-system root leaves the text unchanged.
std::string strip_project(std::string_view text, std::string_view project_path);

// --- helpers shared by the tool units ---
namespace detail {

// Missing, null, false, 0, or an empty text, array or object.
bool counts_as_absent(const boost::json::value* v);
// An integer-typed argument after coercion: a JSON integer or boolean (true is 1).
std::optional<std::int64_t> as_integer(const boost::json::value& v);
// A short description of a JSON value for failure texts.
std::string describe(const boost::json::value& v);
// A text argument: "" when missing; throws ToolError when present and not a text.
std::string text_argument(const Arguments& args, std::string_view name, bool null_is_missing = false);
// A limit of the tool's configuration section: the key's value when present, else `fallback`.
std::int64_t config_limit(const boost::json::object& section, std::string_view key, std::int64_t fallback);

// The path resolved: absolute against the current directory, symbolic links followed, "."
// and ".." removed; missing components kept as written. Nothing for a link loop.
std::optional<std::string> resolve_path(std::string_view path);
// Whether an already resolved path lies in an already resolved project folder.
bool is_within_resolved(std::string_view resolved, std::string_view resolved_project);
// The project folder as the tools use it: "." when empty.
std::string_view project_or_cwd(std::string_view project_path);
// Joins like a POSIX path join: an absolute `b` replaces `a`; no separator doubled.
std::string join(std::string_view a, std::string_view b);
// A leading "~" or "~user" expanded to the home folder.
std::string expand_home(std::string_view path);
// A file name or path as UTF-8 text; invalid bytes become U+FFFD.
std::string display(std::string_view bytes);

// Throws TimedOut once this thread's time limit has passed (never without one). Cheap enough
// for every folder listed, block read and line matched.
void check_time();
// What is left of this thread's time limit, or nothing without one.
std::optional<std::chrono::steady_clock::duration> time_left();
// The moment this thread's time limit ends, or nothing without one.
std::optional<std::chrono::steady_clock::time_point> deadline();
// Whether check_time would throw: for code that must not throw (a callout of the regex engine).
bool time_is_up();

}  // namespace detail

}  // namespace drovale::tools
