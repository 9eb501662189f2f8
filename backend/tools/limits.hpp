#pragma once
// The limits every tool call runs under: the time limit of a call (and the stop signal of a
// parallel search), and the size limits read from the configuration's "tools" section, one
// section per tool named after it ("Read", "SearchContent", "SearchFiles", "Tree"; the older
// "read", "grep", "glob" and "tree" are still read where the new one is absent).
#include "backend/tools/tool_error.hpp"

#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drovale::tools {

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
  std::int64_t read_lines = 100, read_chars = 100000;  // "Read": default_lines_limit, max_output_chars
  std::int64_t grep_chars = 50000, grep_files = 200;   // "SearchContent": max_output_chars, default_files_limit
  std::int64_t glob_files = 200, glob_chars = 30000;   // "SearchFiles": default_files_limit, max_output_chars
  std::int64_t tree_entries = 100;                     // "Tree": default_entries_limit
  std::int64_t grep_threads = 8;                       // "SearchContent": max_threads (the built-in search)
  // A setting present but not a number, by tool name: that tool fails with it at each call, as
  // it did when it read the setting itself.
  std::map<std::string, std::string, std::less<>> bad_settings;

  static ToolLimits from_config();
  // The same from a given "tools" section.
  static ToolLimits from_sections(const boost::json::object& tools);
  // Throws the ToolError of a bad setting of the tool named `tool`.
  void check(std::string_view tool) const;
};

namespace detail {

// A limit of the tool's configuration section: the key's value when present, else `fallback`.
std::int64_t config_limit(const boost::json::object& section, std::string_view key, std::int64_t fallback);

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
