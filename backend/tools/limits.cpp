/*
 * Keeps the deadline and stop flag of the running thread, and turns the "tools" configuration into
 * size limits. Guard objects set the two thread-local values and put the former ones back when
 * destroyed, so guards must end in reverse order of creation, on the thread that made them. The
 * checks in detail only read these values. Faulty settings are stored while the sections are read
 * and thrown later by check, so one bad section leaves the other tools usable.
 */
#include "backend/tools/limits.hpp"

#include "backend/config.hpp"
#include "backend/tools/arguments.hpp"

#include <algorithm>
#include <cmath>

namespace drovale::tools {

namespace json = boost::json;

namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> call_deadline;
thread_local const std::atomic<bool>* stop_signal = nullptr;

}  // namespace

TimeLimit::TimeLimit(std::chrono::steady_clock::duration limit) : outer_(call_deadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Nesting can only shorten the time: with 2 s left outside, a new limit of 5 s leaves the
  // deadline where it was.
  if (!call_deadline || end < *call_deadline) call_deadline = end;
}

TimeLimit::TimeLimit(std::chrono::steady_clock::time_point until) : outer_(call_deadline) {
  if (!call_deadline || until < *call_deadline) call_deadline = until;
}

TimeLimit::~TimeLimit() { call_deadline = outer_; }

// Only the address is kept, so the flag must outlive this object. An enclosing signal is not
// consulted meanwhile.
StopSignal::StopSignal(const std::atomic<bool>& flag) : outer_(stop_signal) { stop_signal = &flag; }

StopSignal::~StopSignal() { stop_signal = outer_; }

namespace detail {

bool time_is_up() {
  if (stop_signal && stop_signal->load(std::memory_order_relaxed)) return true;
  return call_deadline && std::chrono::steady_clock::now() >= *call_deadline;
}

void check_time() {
  if (time_is_up()) throw TimedOut();
}

std::optional<std::chrono::steady_clock::time_point> deadline() { return call_deadline; }

std::optional<std::chrono::steady_clock::duration> time_left() {
  if (!call_deadline) return std::nullopt;
  // Clamped at zero, as the deadline may already have passed.
  return std::max(std::chrono::steady_clock::duration::zero(), *call_deadline - std::chrono::steady_clock::now());
}

}  // namespace detail

ToolLimits ToolLimits::from_config() {
  const json::value* tools = config::get().file.if_contains("tools");
  return from_sections(tools && tools->is_object() ? tools->get_object() : json::object());
}

ToolLimits ToolLimits::from_sections(const json::object& tools) {
  ToolLimits limits;
  // Each tool's section under its own name; the older name where that is absent. A section
  // that is not an object counts as absent.
  auto section = [&](const char* tool, const char* older, auto&& read) {
    static const json::object none;
    auto object = [&tools](const char* name) -> const json::object* {
      const json::value* v = tools.if_contains(name);
      return v && v->is_object() ? &v->get_object() : nullptr;
    };
    const json::object* s = object(tool);
    // The choice is between whole sections, not single keys: an empty "Read" object still hides
    // "read", and its keys take their fallbacks.
    if (!s) s = object(older);
    try {
      read(s ? *s : none);
    } catch (const ToolError& e) {
      // The throw ends this section's reading: if default_lines_limit is bad, max_output_chars is
      // not read either and both members keep their initial values.
      limits.bad_settings.emplace(tool, e.what());
    }
  };
  using detail::config_limit;
  section("Read", "read", [&](const json::object& s) {
    limits.read_lines = config_limit(s, "default_lines_limit", 100);
    limits.read_chars = config_limit(s, "max_output_chars", 100000);
  });
  section("SearchContent", "grep", [&](const json::object& s) {
    limits.grep_chars = config_limit(s, "max_output_chars", 50000);
    limits.grep_files = config_limit(s, "default_files_limit", 200);
    limits.grep_threads = config_limit(s, "max_threads", 8);
  });
  section("SearchFiles", "glob", [&](const json::object& s) {
    limits.glob_files = config_limit(s, "default_files_limit", 200);
    limits.glob_chars = config_limit(s, "max_output_chars", 30000);
  });
  section("Tree", "tree",
          [&](const json::object& s) { limits.tree_entries = config_limit(s, "default_entries_limit", 100); });
  return limits;
}

void ToolLimits::check(std::string_view tool) const {
  if (auto it = bad_settings.find(tool); it != bad_settings.end()) throw ToolError("ConfigError", it->second);
}

namespace detail {

std::int64_t config_limit(const json::object& section, std::string_view key, std::int64_t fallback) {
  const json::value* v = section.if_contains(key);
  if (!v) return fallback;
  if (auto n = as_integer(*v)) return *n;
  // Infinity and NaN have no integer value, so they end in the error below.
  if (v->is_double() && std::isfinite(v->get_double())) {
    return truncated(v->get_double());
  }
  throw ToolError("ConfigError", "tool setting " + std::string(key) + " is not a number");
}

}  // namespace detail

}  // namespace drovale::tools
