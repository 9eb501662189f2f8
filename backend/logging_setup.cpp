#include "backend/logging_setup.hpp"

#include "backend/config.hpp"
#include "backend/logging/writer.hpp"
#include "backend/platform/c_file.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace drovale::logging {
namespace fs = std::filesystem;

namespace {

// The process-wide instances: never destroyed, so that lines may be logged while statics go.
Writer& writer() {
  static auto* w = new Writer();
  return *w;
}

// Levels and handlers in force; the lock also orders each line's queueing against set-ups.
struct State {
  std::mutex mu;
  int root_level = WARNING;  // before any setup, like an unconfigured log
  bool file = false;         // a file handler is in force
  bool console = false;
  std::optional<bool> console_override;
  std::map<std::string, int, std::less<>> levels;
};

State& state() {
  static auto* s = new State();
  return *s;
}

// Lines still queued when the process ends are written first: at exit, and on a fatal error
// that ends in std::terminate. Bounded, so that a hung disk cannot hold the exit for good.
constexpr std::chrono::seconds exit_drain_limit{10};
std::terminate_handler previous_terminate = nullptr;

void drain_on_terminate() {
  writer().drain(exit_drain_limit);
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install_exit_drains() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] { writer().drain(exit_drain_limit); });
    previous_terminate = std::set_terminate(drain_on_terminate);
  });
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::local_time(now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

int level_from_name(std::string_view name) {
  std::string up;
  for (char c : name) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up == "DEBUG") return DEBUG;
  if (up == "INFO") return INFO;
  if (up == "WARNING" || up == "WARN") return WARNING;
  if (up == "ERROR") return ERROR;
  if (up == "CRITICAL" || up == "FATAL") return CRITICAL;
  if (up == "NOTSET") return NOTSET;
  return INFO;
}

std::string level_name(int level) {
  switch (level) {
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    case NOTSET: return "NOTSET";
  }
  return "Level " + std::to_string(level);
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

bool Logger::enabled(int level) const {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.levels.find(name_);
  int threshold = it != s.levels.end() ? it->second : s.root_level;
  return level >= threshold;
}

void Logger::write(int level, const std::string& message, std::string_view trace) const {
  std::string line = local_time_text();
  line += ' ';
  auto lname = level_name(level);
  line += lname;
  if (lname.size() < 8) line.append(8 - lname.size(), ' ');
  line += ' ';
  line += name_;
  line += "  ";
  line += message;
  if (!trace.empty()) {
    // A trace spans lines of its own; nothing else in it may move the cursor or the terminal.
    line += '\n';
    line += escape_controls(trace, true);
    if (line.back() == '\n') line.pop_back();
  }
  line += '\n';
  auto& s = state();
  std::lock_guard lock(s.mu);  // held while queueing, so a reconfiguration cannot overtake the line
  if (s.console) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (s.file) writer().push_line(std::move(line));
}

void set_logger_level(std::string_view name, int level) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.levels[std::string(name)] = level;
}

void set_console_copy(std::optional<bool> on) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.console_override = on;
}

void setup_logging(std::string_view level, std::int64_t max_bytes, std::int64_t backup_count) {
  const auto& cfg = config::get();
  fs::create_directories(cfg.LOG_DIR);
  auto log_file = cfg.LOG_DIR / "app.log";
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    install_exit_drains();
    s.root_level = level_from_name(level);
    s.file = false;
    s.console = false;
    auto handler = std::make_unique<RotatingFile>(log_file, max_bytes, backup_count);
    try {
      // Opened here so that a file that cannot be opened fails this call; the writer opens it
      // again when the handler takes over.
      handler->open();
      handler->close();
    } catch (...) {
      writer().push_file(nullptr);  // the previous handler is gone all the same
      throw;
    }
    writer().push_file(std::move(handler));
    s.file = true;
    s.console = s.console_override.value_or(!cfg.packaged);
    s.levels[std::string(ACCESS_LOGGER)] = WARNING;
  }
  Logger("backend.logging_setup").info("Logging configured: level=%s file=%s", std::string(level), log_file);
}

void reconfigure_logging(std::string_view level, std::int64_t max_bytes, std::int64_t backup_count) {
  setup_logging(level, max_bytes, backup_count);
}

bool flush(std::chrono::milliseconds limit) { return writer().drain(limit); }

namespace detail {
void close_file() {
  writer().push_file(nullptr);
  writer().drain(exit_drain_limit);
}
}  // namespace detail

}  // namespace drovale::logging
