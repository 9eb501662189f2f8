/*
 * Keeps the registry of tools, runs a call against it under a time limit, and supplies the
 * argument, limit and path helpers for doing so. A call looks up its entry, converts the arguments
 * by the entry's declared schema, sets a TimeLimit and then runs the entry's function; TimedOut
 * becomes an error text, while other exceptions pass to the caller. The deadline and the stop flag
 * are per-thread state, set and restored by scoped objects and polled through check_time or
 * time_is_up. The registry is shared by all threads without a lock around its entries, so tools
 * must be registered before calls run in parallel. Path checks resolve both sides first and then
 * compare whole components, with separate Windows and POSIX versions.
 */
#include "backend/tools/base.hpp"

#include "backend/config.hpp"
#include "backend/platform/home.hpp"
#include "backend/text/ascii.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/done.hpp"
#include "backend/tools/read.hpp"
#include "backend/tools/search_content.hpp"
#include "backend/tools/search_files.hpp"
#include "backend/tools/tree.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#include "backend/platform/wide.hpp"

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace drovale::tools {

namespace json = boost::json;

namespace {

// The executor is the fallback form that each entry has; when `limited` is set, the execute_tool
// overload with ToolLimits prefers it.
struct Entry {
  std::string name;
  json::object parameters;
  Executor executor;
  LimitedExecutor limited;  // the built-in tools; empty for tools registered from outside
};

// Filled once, in the documented order, before the first call; read-only afterwards.
std::vector<Entry>& TOOL_REGISTRY() {
  // A function-local static is built at first use, so a registration made during static
  // initialization still finds a constructed vector.
  static std::vector<Entry> registry;
  return registry;
}
std::once_flag registry_filled;

// A known name is overwritten in place and keeps its position in the declaration order. `limited`
// is overwritten too: replacing "Read" without one empties it, so the old built-in cannot be
// reached through the limits form of execute_tool.
void store(std::string name, json::object parameters, Executor executor, LimitedExecutor limited = {}) {
  auto& reg = TOOL_REGISTRY();
  for (auto& e : reg) {
    if (e.name == name) {
      e.parameters = std::move(parameters);
      e.executor = std::move(executor);
      e.limited = std::move(limited);
      return;
    }
  }
  reg.push_back({std::move(name), std::move(parameters), std::move(executor), std::move(limited)});
}

void ensure_registered() {
  // Concurrent first callers wait here until the filling is done. If it throws, the next caller
  // runs it again, and since store replaces by name, a second run leaves no duplicates.
  std::call_once(registry_filled, [] {
    store("SearchFiles", search_files::TOOL_SCHEMA, search_files::execute, search_files::run);
    store("SearchContent", search_content::TOOL_SCHEMA, search_content::execute, search_content::run);
    store("Read", read::TOOL_SCHEMA, read::execute, read::run);
    store("Tree", tree::TOOL_SCHEMA, tree::execute, tree::run);
    // No limited form is given, so this tool runs through its plain executor even when the caller
    // passes limits.
    store("Done", done::TOOL_SCHEMA, done::execute);
  });
}

// The pointer leads into the registry's vector and is valid only until an entry is added, because
// growth may move the entries. The comparison is exact, including case.
const Entry* find_tool(std::string_view name) {
  ensure_registered();
  for (const auto& e : TOOL_REGISTRY())
    if (e.name == name) return &e;
  return nullptr;
}

// A decimal number with optional sign, fraction and exponent, or inf/infinity/nan, with white
// space around it; the float conversion of a text argument.
std::optional<double> parse_float_text(std::string_view raw) {
  std::string_view s = text::strip(raw);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off here because from_chars accepts no "+". A second sign, as in "+-5", then
  // meets the digit loop with no digits and is refused.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::string lower = text::ascii_lower(s);
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // The grammar: digits [ "." digits ] | "." digits, then an optional exponent.
  // `magnitude` is the decimal exponent of the leading non-zero digit, plus one.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  // from_chars reports too large and too small with the same error, and this count tells them
  // apart. "12.5" gives 2, "0.5" gives 0 and "0.001" gives -2; an exponent is added later, so
  // "1e400" ends at 401 and "0.001e-400" at -402.
  std::int64_t magnitude = 0;
  bool nonzero = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (nonzero || s[i] != '0') nonzero = true, ++magnitude;
    ++i, ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Only zeros before the first non-zero digit lower the magnitude; later fraction digits do
      // not change it.
      if (!nonzero && s[i] == '0') --magnitude;
      nonzero = nonzero || s[i] != '0';
      ++i, ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    std::int64_t exponent = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The cap keeps a very long exponent from overflowing the 64-bit count, and is still far
      // beyond the range of a double.
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), std::int64_t{1} << 40);
      ++i, ++exp_digits;
    }
    // An "e" without digits makes the whole text invalid; otherwise "5e" would be read as 5.
    if (exp_digits == 0) return std::nullopt;
    magnitude += exp_negative ? -exponent : exponent;
  }
  // Leftover characters refuse the text, so "5 files" is not taken for 5.
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large gives infinity; too small (also "0.000...1" without an exponent) underflows to zero.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Truncation toward zero; numbers beyond 64 bits are held at the nearest 64-bit value.
json::value truncate_to_integer(double d, const json::value& original) {
  // NaN has no integer value, so the caller gets the value it passed in, which for a text argument
  // is still the text.
  if (std::isnan(d)) return original;
  if (std::isinf(d)) throw ToolError("OverflowError", "cannot convert an infinite number to an integer");
  double t = std::trunc(d);
  // The literal rounds to 2^63 as a double, one more than the largest 64-bit integer, so the test
  // must be >=. The next lower double fits, which keeps the cast below within range.
  if (t >= 9223372036854775807.0) return json::value(std::numeric_limits<std::int64_t>::max());
  if (t <= -9223372036854775808.0) return json::value(std::numeric_limits<std::int64_t>::min());
  return json::value(static_cast<std::int64_t>(t));
}

// Converts only doubles and number-like texts: 5.9 and "5.9" give 5, "-2.7" gives -2. A text such
// as "abc" stays a text for the tool to handle, while "inf" throws through truncate_to_integer.
// Booleans stay booleans, and as_integer later reads them as 1 or 0.
json::value coerce_integer(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::bool_:
      return v;
    case json::kind::double_:
      return truncate_to_integer(v.get_double(), v);
    case json::kind::string: {
      auto d = parse_float_text(v.get_string());
      return d ? truncate_to_integer(*d, v) : v;
    }
    default:
      return v;  // arrays and objects do not convert: the tool meets them as they came
  }
}

// Zero and empty values are false and everything else is true; coerce_boolean handles texts itself
// before it gets here.
bool truth(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return v.get_bool();
    case json::kind::int64: return v.get_int64() != 0;
    case json::kind::uint64: return v.get_uint64() != 0;
    case json::kind::double_: return v.get_double() != 0.0;
    case json::kind::string: return !v.get_string().empty();
    case json::kind::array: return !v.get_array().empty();
    case json::kind::object: return !v.get_object().empty();
  }
  return true;
}

json::value coerce_boolean(const json::value& v) {
  if (v.is_bool()) return v;
  if (v.is_string()) {
    const std::string lower = text::ascii_lower(v.get_string());
    // Just these three words, in any case, mean true. Every other text is false, including "on", "
    // true" with its space, and "2", although the number 2 becomes true below.
    return json::value(lower == "true" || lower == "1" || lower == "yes");
  }
  return json::value(truth(v));
}

}  // namespace

// The schemas are copied, so a caller may change its list without touching the registry.
std::vector<ToolDeclaration> tool_declarations() {
  ensure_registered();
  std::vector<ToolDeclaration> out;
  for (const auto& e : TOOL_REGISTRY()) out.push_back({e.name, e.parameters});
  return out;
}

void register_tool(std::string name, json::object parameters, Executor executor) {
  // The built-in tools must go in first. If they were filled in after this registration, a tool
  // from outside with a built-in's name would be overwritten by it.
  ensure_registered();
  store(std::move(name), std::move(parameters), std::move(executor));
}

Arguments coerce_arguments(const Arguments& arguments, std::string_view tool_name) {
  const Entry* tool = find_tool(tool_name);
  // An unknown tool has no schema to convert by, so the arguments come back as a plain copy.
  if (!tool) return arguments;
  const json::object* properties = nullptr;
  if (auto* p = tool->parameters.if_contains("properties"); p && p->is_object()) properties = &p->get_object();
  Arguments out;
  for (const auto& [key, value] : arguments) {
    const json::value* decl = properties ? properties->if_contains(key) : nullptr;
    // Undeclared arguments are kept, not dropped. A null is kept as null even for a declared
    // boolean, so a tool can still tell it from false.
    if (!decl || value.is_null()) {
      out.emplace(key, value);
      continue;
    }
    // Stays empty when the declaration has no "type" or gives it as something other than a text,
    // such as a list of types; the value then passes unconverted.
    std::string_view type;
    if (decl->is_object())
      if (auto* t = decl->get_object().if_contains("type"); t && t->is_string()) type = t->get_string();
    if (type == "integer") out.emplace(key, coerce_integer(value));
    else if (type == "boolean") out.emplace(key, coerce_boolean(value));
    else out.emplace(key, value);
  }
  return out;
}

namespace {

// A new thread starts with neither a limit nor a signal. A worker must be given its caller's
// deadline() and build its own TimeLimit from it.
thread_local std::optional<std::chrono::steady_clock::time_point> call_deadline;
// Not owned: the flag must outlive the StopSignal that points to it.
thread_local const std::atomic<bool>* stop_signal = nullptr;

// The answer of a call that ran out of time, in the words the rg path uses for its own limit.
std::string timed_out(std::string_view tool_name) {
  const std::string seconds = std::to_string(kTimeLimit.count()) + "s";
  if (tool_name == "SearchContent" || tool_name == "SearchFiles") return "Error: Search timed out (" + seconds + ")";
  return "Error: " + std::string(tool_name) + " timed out (" + seconds + ")";
}

}  // namespace

TimeLimit::TimeLimit(std::chrono::steady_clock::duration limit) : outer_(call_deadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A limit can only tighten. With 10 seconds left in an enclosing limit, a new one of 60 leaves
  // the deadline at 10, while one of 5 moves it forward until this object is destroyed.
  if (!call_deadline || end < *call_deadline) call_deadline = end;
}

TimeLimit::TimeLimit(std::chrono::steady_clock::time_point until) : outer_(call_deadline) {
  if (!call_deadline || until < *call_deadline) call_deadline = until;
}

// Puts back exactly what the constructor found, so nested limits must end in reverse order and on
// the thread that made them; scoped local objects ensure both.
TimeLimit::~TimeLimit() { call_deadline = outer_; }

// The inner flag replaces the outer one while it lives; the two are not combined.
StopSignal::StopSignal(const std::atomic<bool>& flag) : outer_(stop_signal) { stop_signal = &flag; }

StopSignal::~StopSignal() { stop_signal = outer_; }

namespace detail {

bool time_is_up() {
  // The flag ends the call even when no deadline is set. Relaxed order is enough because only the
  // flag's own value is used here, and no other data is read on the strength of it.
  if (stop_signal && stop_signal->load(std::memory_order_relaxed)) return true;
  return call_deadline && std::chrono::steady_clock::now() >= *call_deadline;
}

// Must be called from code that can let an exception through; execute_tool catches it and turns it
// into the timeout text.
void check_time() {
  if (time_is_up()) throw TimedOut();
}

std::optional<std::chrono::steady_clock::time_point> deadline() { return call_deadline; }

std::optional<std::chrono::steady_clock::duration> time_left() {
  if (!call_deadline) return std::nullopt;
  // A passed deadline gives zero, not a negative duration, so zero means no time left and nothing
  // means no limit.
  return std::max(std::chrono::steady_clock::duration::zero(), *call_deadline - std::chrono::steady_clock::now());
}

}  // namespace detail

std::string execute_tool(std::string_view tool_name, const Arguments& arguments, std::string_view project_path) {
  const Entry* tool = find_tool(tool_name);
  if (!tool) return "Error: Unknown tool: " + std::string(tool_name);
  // Conversion happens outside the try block, so a ToolError for an infinite number reaches the
  // caller, as does one thrown by the tool itself.
  Arguments coerced = coerce_arguments(arguments, tool_name);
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
  // Restored when this function is left by return or by exception, so the next call on this thread
  // starts with a fresh limit.
  TimeLimit limit(kTimeLimit);
  try {
    // The caller's limits and directory reader reach only tools with a limited form; for the
    // others both are ignored.
    if (tool->limited) return tool->limited(coerced, project_path, limits, list_directory);
    return tool->executor(coerced, project_path);
  } catch (const TimedOut&) {
    return timed_out(tool_name);
  }
}

ToolLimits ToolLimits::from_config() {
  ToolLimits limits;
  // Each section is read on its own, so a bad value in one does not stop the others. If "read" has
  // a valid line limit but a text for its characters, read_lines is set, read_chars keeps its
  // default, and the message is stored under "read" for check to throw.
  auto section = [&limits](const char* name, auto&& read) {
    try {
      read(config::get_tool_config(name));
    } catch (const ToolError& e) {
      limits.bad_settings.emplace(name, e.what());
    }
  };
  using detail::config_limit;
  section("read", [&](const json::object& s) {
    limits.read_lines = config_limit(s, "default_lines_limit", 100);
    limits.read_chars = config_limit(s, "max_output_chars", 100000);
  });
  section("grep", [&](const json::object& s) {
    limits.grep_chars = config_limit(s, "max_output_chars", 50000);
    limits.grep_files = config_limit(s, "default_files_limit", 200);
    limits.grep_threads = config_limit(s, "max_threads", 8);
  });
  section("glob", [&](const json::object& s) {
    limits.glob_files = config_limit(s, "default_files_limit", 200);
    limits.glob_chars = config_limit(s, "max_output_chars", 30000);
  });
  section("tree", [&](const json::object& s) { limits.tree_entries = config_limit(s, "default_entries_limit", 100); });
  return limits;
}

void ToolLimits::check(std::string_view section) const {
  // Only the message was stored, so the kind is "ConfigError" whatever the first error's kind was.
  if (auto it = bad_settings.find(section); it != bad_settings.end()) throw ToolError("ConfigError", it->second);
}

// A relative location is resolved against the current directory, not against the project folder,
// so a caller with a project-relative path must join the two first.
bool is_within_project(std::string_view location, std::string_view project_path) {
  // No file name holds a NUL byte; the system calls would stop reading the path there, so the
  // part checked here would not be the part opened.
  if (location.find('\0') != std::string_view::npos) return false;
  auto resolved = detail::resolve_path(location);
  if (!resolved) return false;
  auto project = detail::resolve_path(detail::project_or_cwd(project_path));
  if (!project) return false;
  return detail::is_within_resolved(*resolved, *project);
}

std::string strip_project(std::string_view text, std::string_view project_path) {
  std::string prefix(project_path);
  for (char& c : prefix)
    if (c == '\\') c = '/';
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // The root (or no folder at all) would make the prefix a lone "/" and erase every "/" of the
  // text: such a text stays as it is.
  if (prefix.empty()) return std::string(text);
  // The closing "/" limits the match to whole folder names: with project "/p/app",
  // "/p/app/src/a.cpp" becomes "src/a.cpp" and "/p/app2/x" is untouched.
  prefix.push_back('/');
  // Text and prefix must use the same separator before the search, or a path written with "\"
  // would not match.
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  std::string result;
  result.reserve(out.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = out.find(prefix, pos);
    if (hit == std::string::npos) break;
    result.append(out, pos, hit - pos);
    // The search continues after the removed prefix in the unchanged copy, so text joined by a
    // removal is not matched again.
    pos = hit + prefix.size();
  }
  result.append(out, pos, std::string::npos);
  return result;
}

namespace detail {

// Judges the value as it stands, so the texts "0" and "false" count as present.
bool counts_as_absent(const json::value* v) {
  if (!v) return true;
  switch (v->kind()) {
    case json::kind::null: return true;
    case json::kind::bool_: return !v->get_bool();
    case json::kind::int64: return v->get_int64() == 0;
    case json::kind::uint64: return v->get_uint64() == 0;
    case json::kind::double_: return v->get_double() == 0.0;
    case json::kind::string: return v->get_string().empty();
    case json::kind::array: return v->get_array().empty();
    case json::kind::object: return v->get_object().empty();
  }
  return false;
}

// An unsigned number above the signed maximum is held at that maximum, where a plain cast would
// turn it negative. Doubles and texts give nothing, which is how a caller notices an argument that
// could not be converted.
std::optional<std::int64_t> as_integer(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64())
    return v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v.get_uint64());
  if (v.is_bool()) return v.get_bool() ? 1 : 0;
  return std::nullopt;
}

std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    // The text is quoted in full, however long it is.
    case json::kind::string: return "the text \"" + std::string(v.get_string()) + "\"";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
  }
  return "a value";
}

// By default an explicit null is refused with "must be a text, not null"; only with
// null_is_missing does it read as "".
std::string text_argument(const Arguments& args, std::string_view name, bool null_is_missing) {
  const json::value* v = args.if_contains(name);
  if (!v || (null_is_missing && v->is_null())) return {};
  if (!v->is_string()) throw ToolError("InvalidArgument", std::string(name) + " must be a text, not " + describe(*v));
  return std::string(v->get_string());
}

// Stricter than the argument conversion: the text "100" is refused, as is null. 100.9 becomes 100
// and true becomes 1. Zero and negative numbers are returned as they are.
std::int64_t config_limit(const json::object& section, std::string_view key, std::int64_t fallback) {
  const json::value* v = section.if_contains(key);
  if (!v) return fallback;
  if (auto n = as_integer(*v)) return *n;
  if (v->is_double() && std::isfinite(v->get_double())) {
    json::value t = truncate_to_integer(v->get_double(), *v);
    // The finite check above excludes NaN and infinity, so the result is a signed integer and this
    // access cannot fail.
    return t.get_int64();
  }
  throw ToolError("ConfigError", "tool setting " + std::string(key) + " is not a number");
}

std::string_view project_or_cwd(std::string_view project_path) {
  return project_path.empty() ? std::string_view(".") : project_path;
}

#if defined(_WIN32)
// A drive ("C:..."), a UNC path or one from the drive's root replaces `a`. The separator added
// is "/": the system takes it, and the answers show "/" anyway.
std::string join(std::string_view a, std::string_view b) {
  const bool rooted = !b.empty() && (b.front() == '/' || b.front() == '\\');
  // Setting bit 0x20 turns "C" into "c", so one range test covers both cases of the drive letter.
  const bool drive = b.size() >= 2 && b[1] == ':' && ((b[0] | 0x20) >= 'a' && (b[0] | 0x20) <= 'z');
  if (rooted || drive) return std::string(b);
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/' && out.back() != '\\') out.push_back('/');
  out.append(b);
  return out;
}
#else
// An empty `b` still adds the separator: "a" and "" give "a/". With an empty `a` the result stays
// relative, with no "/" put in front.
std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}
#endif

std::string expand_home(std::string_view path) { return platform::expand_user(path); }

// Meant for answers: after a replacement the text no longer holds the file's real bytes, so it may
// not open the file.
std::string display(std::string_view bytes) { return text::decode_replace(bytes); }

#if defined(_WIN32)
namespace {

// Where the names below the root of an extended path begin: after "\\?\C:\" or after
// "\\?\UNC\server\share\".
std::size_t root_length(std::string_view extended) {
  // In "\\?\C:\" the colon is at index 5 and the root is 7 long. For "\\?\UNC\srv\data\x" the
  // second separator after index 8 is at 16, so the root is 17 long. A share without a closing
  // separator is root as a whole.
  if (extended.size() >= 7 && extended[5] == ':') return 7;
  std::size_t at = 8;  // after "\\?\UNC\"
  for (int seps = 0; at < extended.size(); ++at)
    if (extended[at] == '\\' && ++seps == 2) return at + 1;
  return extended.size();
}

// Names compared as NTFS compares them: ordinal, without case.
bool same_names(std::string_view a, std::string_view b) {
  try {
    const std::wstring wa = platform::to_wide(a), wb = platform::to_wide(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
  } catch (const std::system_error&) {
    // A name that cannot be converted equals nothing, so the path counts as outside.
    return false;
  }
}

}  // namespace

// The path in its extended form ("\\?\C:\..." or "\\?\UNC\server\share\..."): made absolute,
// "." and ".." applied by name (as Windows applies them), then its longest existing part
// replaced by its final path (links and junctions followed); the missing rest as written.
std::optional<std::string> resolve_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto wide = platform::system_path(path);
  if (!wide) return std::nullopt;
  const std::string full = platform::from_wide(*wide);
  const std::size_t root = root_length(full);
  std::size_t cut = full.size();  // full[0, cut) is tried; full[cut, end) is missing
  // Tries the full path, then drops one name at a time from the end. For "\\?\C:\a\b\c" where only
  // "a" exists, the heads ending in "c" and "b" are missing, "\\?\C:\a" gives its final path, and
  // "b\c" is added back.
  for (;;) {
    const std::string head = full.substr(0, std::max(cut, root));  // the root keeps its separator
    if (auto final = platform::final_path(head)) {
      std::string out = std::move(*final);
      std::string_view rest = std::string_view(full).substr(head.size());
      if (!rest.empty()) {
        // The rest starts with a separator except when the head is the root, which keeps its own;
        // removing it here and adding one only if needed avoids doubling.
        if (rest.front() == '\\') rest.remove_prefix(1);
        if (out.back() != '\\') out.push_back('\\');
        out.append(rest);
      }
      return out;
    }
    // Something that is there but cannot be followed (a dangling link, a loop of links): its
    // target is unknown, so it is nowhere.
    if (platform::file_facts(head, false).kind != platform::FileKind::missing) return std::nullopt;
    if (cut <= root) return full;  // not even the root exists: as written
    const std::size_t sep = full.rfind('\\', cut - 1);
    // The cut never goes into the root, so the root itself is the last head tried and the loop
    // ends.
    cut = sep == std::string::npos || sep < root ? root : sep;
  }
}

bool is_within_resolved(std::string_view resolved, std::string_view resolved_project) {
  if (resolved_project.empty() || resolved.size() < resolved_project.size()) return false;
  // Equal lengths leave no character after the project's path to test, so this case is settled
  // before the index below.
  if (resolved.size() == resolved_project.size()) return same_names(resolved, resolved_project);
  // A project at a root ("\\?\C:\") already ends with its separator.
  if (resolved_project.back() != '\\' && resolved[resolved_project.size()] != '\\') return false;
  return same_names(resolved.substr(0, resolved_project.size()), resolved_project);
}
#else
// Walks the path name by name, keeping in `resolved` the part whose links are already followed. A
// name that does not exist is appended as written, so a file yet to be created can be checked too.
std::optional<std::string> resolve_path(std::string_view path) {
  std::string resolved;  // always absolute, no trailing "/" except for the root
  if (path.empty() || path.front() != '/') {
    std::vector<char> buf(4096);
    // ERANGE means that the buffer is too small, so it doubles and tries again; any other failure
    // leaves a relative path without a base, and the result is nothing.
    while (!::getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE) return std::nullopt;
      buf.resize(buf.size() * 2);
    }
    resolved = buf.data();
  } else {
    resolved = "/";
  }
  // The names still to be walked. A link's target goes in at the front, ahead of the names that
  // followed the link.
  std::deque<std::string> pending;
  auto push_front_components = [&pending](std::string_view p) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      // Empty parts are skipped, so "a//b/" gives "a" and "b".
      if (j > i) parts.emplace_back(p.substr(i, j - i));
      i = j + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  push_front_components(path);
  int hops = 0;
  std::vector<char> link(4096);
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    // Goes up from the resolved folder, so after a link it leaves the link's target and not the
    // folder holding the link. "/a/b" becomes "/a", and "/" stays "/".
    if (name == "..") {
      std::size_t slash = resolved.rfind('/');
      resolved.resize(slash == 0 ? 1 : slash);
      continue;
    }
    std::string candidate = resolved == "/" ? "/" + name : resolved + "/" + name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // The count covers the whole path, not one name, and ends the walk for links that lead back
      // to themselves.
      if (++hops > 40) return std::nullopt;
      ssize_t n;
      // readlink cuts a long target without reporting it, so a completely filled buffer may hold
      // only part; it is doubled until the target leaves room.
      while ((n = ::readlink(candidate.c_str(), link.data(), link.size())) == static_cast<ssize_t>(link.size()))
        link.resize(link.size() * 2);
      if (n < 0) {
        resolved = std::move(candidate);
        continue;
      }
      std::string_view target(link.data(), static_cast<std::size_t>(n));
      // An absolute target starts again at the root. A relative one continues from the folder
      // holding the link, since the link's own name was not added: "/p/link" to "../q" resolves to
      // "/q".
      if (!target.empty() && target.front() == '/') resolved = "/";
      push_front_components(target);
      continue;
    }
    resolved = std::move(candidate);
  }
  return resolved;
}

bool is_within_resolved(std::string_view resolved, std::string_view resolved_project) {
  if (resolved == resolved_project) return true;
  // The root as project folder holds everything (its path already ends with the separator).
  if (resolved_project == "/") return !resolved.empty() && resolved.front() == '/';
  // The character after the project's path must be "/", so "/p/app2" is not inside "/p/app". The
  // size test comes first and makes that index valid.
  return resolved.size() > resolved_project.size() && resolved.substr(0, resolved_project.size()) == resolved_project &&
         resolved[resolved_project.size()] == '/';
}
#endif

}  // namespace detail

}  // namespace drovale::tools
