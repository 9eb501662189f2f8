#include "backend/logging_setup.hpp"

#include "backend/config.hpp"
#include "backend/text/utf8.hpp"

#include <boost/json/serialize.hpp>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace drovale::logging {
namespace fs = std::filesystem;

namespace {

// Rotating file handler: the size check counts the new line in characters, as the log's
// rotation rule is stated, against the file's size in bytes. Used by the writer thread only.
struct FileHandler {
  fs::path path;
  std::FILE* stream = nullptr;
  std::int64_t size = 0;  // of the open file: its size at opening plus what was written since
  std::int64_t max_bytes = 0;
  std::int64_t backup_count = 0;

  ~FileHandler() { close(); }
  void close() {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
  }
  void open() {
#if defined(_WIN32)
    stream = ::_wfopen(path.c_str(), L"ab");
#else
    stream = std::fopen(path.c_str(), "ab");
#endif
    if (stream == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot open log file " + platform::path_text(path));
    }
#if defined(_WIN32)
    struct _stat64 st {};
    size = ::_fstat64(::_fileno(stream), &st) == 0 ? st.st_size : 0;
#else
    struct stat st {};
    size = ::fstat(::fileno(stream), &st) == 0 ? st.st_size : 0;
#endif
  }
  // The numbers N below backup_count of the backups "app.log.N" that exist, highest first. Read
  // from the folder, so a rotation costs the same whatever the backup count.
  std::vector<std::int64_t> existing_backups() const {
    std::vector<std::int64_t> out;
    const std::string prefix = platform::path_text(path.filename()) + ".";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
      const std::string name = platform::path_text(entry.path().filename());
      if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
      std::int64_t n = 0;
      const char* digits = name.data() + prefix.size();
      auto [end, err] = std::from_chars(digits, name.data() + name.size(), n);
      if (err != std::errc() || end != name.data() + name.size() || n < 1 || n >= backup_count) continue;
      if (name != prefix + std::to_string(n)) continue;  // "app.log.01" is not a backup
      out.push_back(n);
    }
    std::sort(out.rbegin(), out.rend());
    return out;
  }
  void rotate();
  void emit(const std::string& line) {
    if (stream == nullptr) open();
    const auto chars = static_cast<std::int64_t>(text::count_chars(line));
    if (max_bytes > 0 && backup_count > 0 && size + chars >= max_bytes) rotate();
    std::fwrite(line.data(), 1, line.size(), stream);
    size += static_cast<std::int64_t>(line.size());
  }
  void flush() {
    if (stream != nullptr) std::fflush(stream);
  }
};

struct RotationHook {
  std::mutex mu;
  std::function<void()> hook;
};

RotationHook& rotation_hook() {
  static auto* h = new RotationHook();
  return *h;
}

void FileHandler::rotate() {
  std::function<void()> hook;
  {
    std::lock_guard lock(rotation_hook().mu);
    hook = rotation_hook().hook;
  }
  if (hook) hook();
  close();
  std::error_code ec;
  auto numbered = [&](std::int64_t i) { return platform::utf8_path(platform::path_text(path) + "." + std::to_string(i)); };
  for (std::int64_t i : existing_backups()) {
    auto src = numbered(i), dst = numbered(i + 1);
    fs::remove(dst, ec);
    fs::rename(src, dst, ec);
  }
  auto first = numbered(1);
  fs::remove(first, ec);
  if (fs::exists(path, ec)) fs::rename(path, first, ec);
  open();
}

void report_logging_error(const std::exception& e) {
  // A broken log must not take the program down; say so where someone may see it.
  std::fprintf(stderr, "--- Logging error --- %s\n", e.what());
}

// The file side of the log. Callers (the event loop above all) only format a line and queue
// it; one thread writes, flushes and rotates, so neither a slow disk nor a rotation holds them.
// The queue is bounded: a caller that outruns the disk waits for room rather than lose lines.
class Writer {
 public:
  // Queues a line for the handler in force.
  void push_line(std::string line) { push(Item{std::move(line), nullptr, false}); }
  // Lines queued after this go to `handler` (nullptr: to no file); the previous one is closed.
  void push_handler(std::unique_ptr<FileHandler> handler) { push(Item{{}, std::move(handler), true}); }

  // Waits until everything queued before the call is written and flushed; false when `limit`
  // passed first. The writer thread itself never waits (it would wait on itself).
  bool drain(std::chrono::milliseconds limit) {
    if (std::this_thread::get_id() == writer_id_.load()) return true;  // before the lock it may hold
    if (::getpid() != writer_pid_.load()) return true;  // a forked child: the writer stayed behind
    std::unique_lock lock(mu_);
    if (!thread_.joinable()) return true;
    const std::uint64_t target = pushed_;
    return done_.wait_for(lock, limit, [&] { return written_ >= target; });
  }

 private:
  struct Item {
    std::string line;
    std::unique_ptr<FileHandler> handler;
    bool swap = false;
  };
  static constexpr std::size_t max_items = 10000;
  static constexpr std::size_t max_bytes = 8u << 20;

  void push(Item item) {
    std::unique_lock lock(mu_);
    if (!thread_.joinable()) {
      writer_pid_.store(::getpid());
      thread_ = std::thread([this] { run(); });
    }
    // A line bigger than the whole bound still goes, once the queue is empty.
    room_.wait(lock, [&] {
      return queue_.empty() || (queue_.size() < max_items && queued_bytes_ + item.line.size() <= max_bytes);
    });
    queued_bytes_ += item.line.size();
    queue_.push_back(std::move(item));
    ++pushed_;
    ready_.notify_one();
  }

  void run() {
    writer_id_.store(std::this_thread::get_id());
    std::unique_ptr<FileHandler> file;
    std::unique_lock lock(mu_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty(); });
      std::deque<Item> batch;
      batch.swap(queue_);
      queued_bytes_ = 0;
      room_.notify_all();
      lock.unlock();
      for (auto& item : batch) {
        try {
          if (item.swap) {
            // Opened again here: the file the caller checked may have been rotated away since.
            file = std::move(item.handler);
            if (file) file->open();
          } else if (file) {
            file->emit(item.line);
          }
        } catch (const std::exception& e) {
          report_logging_error(e);
        }
      }
      if (file) file->flush();
      batch.clear();  // frees the lines outside the lock
      lock.lock();
      written_ = pushed_ - queue_.size();  // all but what came in meanwhile
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_, room_, done_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t pushed_ = 0, written_ = 0;
  std::thread thread_;
  std::atomic<std::thread::id> writer_id_{};
  std::atomic<pid_t> writer_pid_{0};
};

Writer& writer() {
  static auto* w = new Writer();  // never destroyed: lines may be logged while statics go
  return *w;
}

struct State {
  std::mutex mu;
  int root_level = WARNING;  // before any setup, like an unconfigured log
  bool file = false;         // a file handler is in force
  bool console = false;
  std::optional<bool> console_override;
  std::map<std::string, int, std::less<>> levels;
};

State& state() {
  static auto* s = new State();  // outlives every static that may log while being destroyed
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
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string plain_text(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::text: return a.text;
    case Arg::Kind::integer: return std::to_string(a.i);
    case Arg::Kind::unsigned_integer: return std::to_string(a.u);
    case Arg::Kind::real: return float_text(a.d);
    case Arg::Kind::boolean: return a.b ? "True" : "False";
    case Arg::Kind::none: return "None";
  }
  return {};
}

std::string repr_text(const Arg& a) {
  if (a.kind != Arg::Kind::text) return plain_text(a);
  std::string out = "'";
  for (char c : a.text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string pad(std::string s, int width, bool left, bool zero) {
  if (width <= 0 || static_cast<int>(s.size()) >= width) return s;
  std::size_t fill = width - s.size();
  if (left) return s + std::string(fill, ' ');
  if (zero && !s.empty() && (s[0] == '-' || s[0] == '+')) return s.substr(0, 1) + std::string(fill, '0') + s.substr(1);
  return std::string(fill, zero ? '0' : ' ') + s;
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

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e)) if (c != '.') digits += c;
  std::string out;
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out = "0." + std::string(-exp - 1, '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
      out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  }
  return negative ? "-" + out : out;
}

std::string json_text(const boost::json::value& v) { return boost::json::serialize(v); }

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f && c != 0xc2 && c != 0xe2) {
      out += static_cast<char>(c);
      continue;
    }
    // NEL (U+0085) and the line and paragraph separators (U+2028, U+2029) end lines too in
    // some viewers.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\u0085";
      ++i;
      continue;
    }
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (c == 0xc2 || c == 0xe2) {
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\n':
        out += keep_line_feeds ? "\n" : "\\n";
        break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
      }
    }
  }
  return out;
}

std::string format_message(std::string_view fmt, const std::vector<Arg>& args) {
  if (args.empty()) return std::string(fmt);  // no arguments: the text is taken as it stands
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false, zero = false, plus = false;
    while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '0' || fmt[j] == '+' || fmt[j] == ' ' || fmt[j] == '#')) {
      left |= fmt[j] == '-';
      zero |= fmt[j] == '0';
      plus |= fmt[j] == '+';
      ++j;
    }
    int width = 0;
    while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) width = width * 10 + (fmt[j++] - '0');
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) precision = precision * 10 + (fmt[j++] - '0');
    }
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char conv = fmt[j];
    if (conv == '%') {
      out += '%';
      i = j;
      continue;
    }
    if (next >= args.size() || std::string_view("sdifrxeg").find(conv) == std::string_view::npos) {
      out.append(fmt.substr(i, j - i + 1));  // left visible rather than lost
      i = j;
      continue;
    }
    const Arg& a = args[next++];
    std::string text;
    auto as_double = [&]() -> double {
      switch (a.kind) {
        case Arg::Kind::integer: return static_cast<double>(a.i);
        case Arg::Kind::unsigned_integer: return static_cast<double>(a.u);
        case Arg::Kind::real: return a.d;
        case Arg::Kind::boolean: return a.b ? 1 : 0;
        default: return std::nan("");
      }
    };
    switch (conv) {
      case 's':
        text = plain_text(a);
        if (precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(precision);
        break;
      case 'r': text = repr_text(a); break;
      case 'd':
      case 'i':
        if (a.kind == Arg::Kind::real) text = std::to_string(static_cast<long long>(a.d));
        else if (a.kind == Arg::Kind::boolean) text = a.b ? "1" : "0";
        else text = plain_text(a);
        if (plus && !text.empty() && text[0] != '-') text = "+" + text;
        break;
      case 'x': {
        if (a.kind == Arg::Kind::integer || a.kind == Arg::Kind::unsigned_integer) {
          char b[32];
          if (a.kind == Arg::Kind::integer) std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(a.i));
          else std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(a.u));
          text = b;
        } else {
          text = plain_text(a);
        }
        break;
      }
      default: {  // f, e, g
        double d = as_double();
        if (std::isnan(d) && a.kind == Arg::Kind::text) {
          text = a.text;
        } else {
          char decl[16];
          std::snprintf(decl, sizeof decl, "%%%s.%d%c", plus ? "+" : "", precision < 0 ? 6 : precision, conv);
          char b[512];
          std::snprintf(b, sizeof b, decl, d);
          text = b;
        }
      }
    }
    // The values are where outside text (names, paths, service replies) enters a line.
    out += pad(escape_controls(text), width, left, zero && !left && conv != 's' && conv != 'r');
    i = j;
  }
  return out;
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
    auto handler = std::make_unique<FileHandler>();
    handler->path = log_file;
    handler->max_bytes = max_bytes;
    handler->backup_count = backup_count;
    try {
      // Opened here so that a file that cannot be opened fails this call; the writer opens it
      // again when the handler takes over.
      handler->open();
      handler->close();
    } catch (...) {
      writer().push_handler(nullptr);  // the previous handler is gone all the same
      throw;
    }
    writer().push_handler(std::move(handler));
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
void set_rotation_hook(std::function<void()> hook) {
  std::lock_guard lock(rotation_hook().mu);
  rotation_hook().hook = std::move(hook);
}

void close_file() {
  writer().push_handler(nullptr);
  writer().drain(exit_drain_limit);
}
}  // namespace detail

}  // namespace drovale::logging
