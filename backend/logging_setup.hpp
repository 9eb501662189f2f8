#pragma once
// The process-wide log: one rotating file LOG_DIR/app.log and, in development runs, a copy on
// standard error. Lines: "%Y-%m-%d %H:%M:%S LEVEL    name  message" (local time).
// Messages take printf-style placeholders: "%s" any argument's plain text (bool as True/False),
// "%d" an integer, "%.3f" a number with three decimals, "%r" a quoted text, "%%" a percent sign.
// Safe to call from any thread; the program itself logs from the event-loop thread. The caller
// only formats and queues a line: a writer thread of the log's own writes, flushes and rotates
// the file (the console copy is written at once). Queued lines are written before the process
// exits or ends through std::terminate; flush() waits for them at any other moment.
#include "backend/platform/utf8_path.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

namespace drovale::logging {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "info", "Warn", "FATAL", "NOTSET"...; any other name gives INFO.
int level_from_name(std::string_view name);
// The name written in a line: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (or "Level N").
std::string level_name(int level);

// One formatting argument, already reduced to a kind.
struct Arg {
  enum class Kind { text, integer, unsigned_integer, real, boolean, none } kind = Kind::text;
  std::string text;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  bool b = false;
};

std::string json_text(const boost::json::value& v);

// Python-like str() of a float: shortest round trip, ".0" for whole numbers.
std::string float_text(double v);

template <class T>
Arg make_arg(const T& v) {
  Arg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::boolean, a.b = v;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::integer, a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::unsigned_integer, a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::real, a.d = v;
  } else if constexpr (std::is_same_v<D, std::filesystem::path>) {
    a.text = platform::path_text(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.text = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = Arg::Kind::none;
  } else if constexpr (std::is_same_v<D, boost::json::value>) {
    if (v.is_string()) a.text = std::string(v.get_string());
    else if (v.is_bool()) a.kind = Arg::Kind::boolean, a.b = v.get_bool();
    else if (v.is_int64()) a.kind = Arg::Kind::integer, a.i = v.get_int64();
    else if (v.is_uint64()) a.kind = Arg::Kind::unsigned_integer, a.u = v.get_uint64();
    else if (v.is_double()) a.kind = Arg::Kind::real, a.d = v.get_double();
    else if (v.is_null()) a.kind = Arg::Kind::none;
    else a.text = json_text(v);
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (!v.has_value()) a.kind = Arg::Kind::none;
    else a = make_arg(*v);
  } else {
    std::ostringstream os;
    os << v;
    a.text = os.str();
  }
  return a;
}

// The text with line breaks and other control characters written as escapes ("\n", "\r",
// "\t", "\x1b", "\u2028"), so that no value can begin a forged line; line feeds are kept when
// `keep_line_feeds` (traces).
std::string escape_controls(std::string_view text, bool keep_line_feeds = false);

// Fills the placeholders, every value's text escaped (escape_controls); a malformed format or a
// missing argument leaves the text readable.
std::string format_message(std::string_view fmt, const std::vector<Arg>& args);

class Logger {
 public:
  explicit Logger(std::string name);
  const std::string& name() const { return name_; }

  // Whether a record of this level would be written (skip expensive arguments otherwise).
  bool enabled(int level) const;

  template <class... A> void debug(std::string_view fmt, const A&... a) const { log(DEBUG, fmt, a...); }
  template <class... A> void info(std::string_view fmt, const A&... a) const { log(INFO, fmt, a...); }
  template <class... A> void warning(std::string_view fmt, const A&... a) const { log(WARNING, fmt, a...); }
  template <class... A> void error(std::string_view fmt, const A&... a) const { log(ERROR, fmt, a...); }
  template <class... A> void critical(std::string_view fmt, const A&... a) const { log(CRITICAL, fmt, a...); }

  template <class... A>
  void log(int level, std::string_view fmt, const A&... a) const {
    if (!enabled(level)) return;
    write(level, format_message(fmt, std::vector<Arg>{make_arg(a)...}), {});
  }
  // A record followed by a trace (e.g. an exception's description) on further lines.
  template <class... A>
  void log_with_trace(int level, std::string_view trace, std::string_view fmt, const A&... a) const {
    if (!enabled(level)) return;
    write(level, format_message(fmt, std::vector<Arg>{make_arg(a)...}), trace);
  }

 private:
  void write(int level, const std::string& message, std::string_view trace) const;
  std::string name_;
};

// (Re)configures the whole log: creates LOG_DIR, sets the level, replaces every handler by one
// rotating file handler (plus a stderr copy in development runs), sets the HTTP access log to
// WARNING, and logs "Logging configured: level=%s file=%s". Throws when the file cannot be opened
// (the previous handlers are gone by then).
void setup_logging(std::string_view level = "INFO", std::int64_t max_bytes = 10485760, std::int64_t backup_count = 5);
void reconfigure_logging(std::string_view level, std::int64_t max_bytes, std::int64_t backup_count);

// Name of the HTTP server's access logger, held at WARNING by setup_logging.
inline constexpr std::string_view ACCESS_LOGGER = "http.access";
// A level of a logger's own (else it follows the configured root level).
void set_logger_level(std::string_view name, int level);

// Development runs (not packaged) also copy lines to stderr; tests may turn the copy off.
void set_console_copy(std::optional<bool> on);

// Waits until every line logged before the call is in the file (written and flushed); false
// when `limit` passed first. Tests call it before reading the log; the server before it exits.
bool flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

namespace detail {
// Runs `hook` on the writer thread at the start of each rotation (tests; empty: none).
void set_rotation_hook(std::function<void()> hook);
// Closes the log file; lines go to no file until the next setup (tests on Windows, where an open
// file cannot be removed).
void close_file();
}  // namespace detail

}  // namespace drovale::logging
