#pragma once
// The process-wide log: one rotating file LOG_DIR/app.log and, in development runs, a copy on
// standard error. Lines: "%Y-%m-%d %H:%M:%S LEVEL    name  message" (local time). Messages take
// the placeholders of logging/format.hpp. Safe to call from any thread; the program itself logs
// from the event-loop thread. The caller only formats and queues a line: the log's writer thread
// (logging/writer.hpp) writes, flushes and rotates the file (the console copy is written at
// once). Queued lines are written before the process exits or ends through std::terminate;
// flush() waits for them at any other moment.
#include "backend/logging/format.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::logging {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "info", "Warn", "FATAL", "NOTSET"...; any other name gives INFO.
int level_from_name(std::string_view name);
// The name written in a line: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (or "Level N").
std::string level_name(int level);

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

// The logging a start begins with, and the defaults of the log_* settings.
inline constexpr std::string_view DEFAULT_LEVEL = "INFO";
inline constexpr std::int64_t DEFAULT_MAX_BYTES = 10485760;
inline constexpr std::int64_t DEFAULT_BACKUP_COUNT = 5;

// (Re)configures the whole log: creates LOG_DIR, sets the level, replaces every handler by one
// rotating file handler (plus a stderr copy in development runs), sets the HTTP access log to
// WARNING, and logs "Logging configured: level=%s file=%s". Throws when the file cannot be opened
// (the previous handlers are gone by then).
void setup_logging(std::string_view level = DEFAULT_LEVEL, std::int64_t max_bytes = DEFAULT_MAX_BYTES,
                   std::int64_t backup_count = DEFAULT_BACKUP_COUNT);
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
// Closes the log file; lines go to no file until the next setup (tests on Windows, where an open
// file cannot be removed).
void close_file();
}  // namespace detail

}  // namespace drovale::logging
