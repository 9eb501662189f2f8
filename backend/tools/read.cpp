#include "backend/tools/read.hpp"

#include "backend/platform/input_file.hpp"
#include "backend/platform/listing.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/char_limit.hpp"
#include "backend/tools/lines.hpp"
#include "backend/tools/paths.hpp"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>


namespace drovale::tools::read {

namespace json = boost::json;
using detail::as_integer;
using detail::counts_as_absent;

const json::object TOOL_SCHEMA = json::parse(R"json({
  "type": "object",
  "properties": {
    "file_path": {"type": "string", "description": "Path of the file to read, relative to the project folder"},
    "offset": {"type": "integer", "description": "1-based number of the first line to show"},
    "limit": {"type": "integer", "description": "Most lines to show"}
  },
  "required": ["file_path"]
})json").as_object();

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string errno_text(int err, const std::string& location) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + location + "'";
}

// Whether the part of a long line beyond what is kept holds anything but white space, fed in
// pieces: a character cut between two pieces waits (at most four bytes) for its rest.
class TailScan {
 public:
  bool nonspace() const { return nonspace_; }
  void feed(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && !nonspace_; ++i) feed(p[i]);
  }
  void finish() {
    if (npend_ > 0) nonspace_ = true;  // an unfinished sequence decodes to U+FFFD
  }

 private:
  void feed(unsigned char b) {
    if (npend_ == 0 && b < 0x80) {
      nonspace_ = !text::is_space(b);
      return;
    }
    pend_[npend_++] = static_cast<char>(b);
    text::Utf8Step st = text::utf8_step(std::string_view(pend_, npend_), 0);
    const auto lead = static_cast<unsigned char>(pend_[0]);
    if (!st.valid && lead >= 0xC2 && lead <= 0xF4 && st.length == npend_) return;  // cut short so far
    nonspace_ = !st.valid || !text::is_space(st.cp);  // an invalid subpart reads as U+FFFD
    npend_ = 0;
  }
  char pend_[4] = {};
  std::size_t npend_ = 0;
  bool nonspace_ = false;
};

// One line of the window. Only its first `cap` bytes are kept (enough for more characters
// than the answer may hold); for the rest it is enough to know whether stripping white space
// at the end would reach back into the kept part.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t cap) : cap_(cap) {}
  void add(const char* p, std::size_t n) {
    if (!over_) {
      std::size_t room = cap_ - kept_.size();
      if (n <= room) {
        kept_.append(p, n);
        return;
      }
      kept_.append(p, room);
      p += room;
      n -= room;
      over_ = true;
      extend_ = 3;
    }
    // Never split a character between the kept part and the rest.
    while (extend_ > 0 && n > 0 && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) {
      kept_.push_back(*p++);
      --n;
      --extend_;
    }
    if (n > 0) {
      extend_ = 0;
      tail_.feed(reinterpret_cast<const unsigned char*>(p), n);
    }
  }
  // The line's text without white space at its end (as far as it was kept).
  std::string_view finish(std::string& scratch) {
    tail_.finish();
    scratch.clear();
    text::decode_replace_to(scratch, kept_);
    return over_ && tail_.nonspace() ? std::string_view(scratch) : text::rstrip(scratch);
  }
  void reset() {
    kept_.clear();
    over_ = false;
    extend_ = 0;
    tail_ = TailScan();
  }

 private:
  std::size_t cap_;
  std::string kept_;
  bool over_ = false;
  int extend_ = 0;
  TailScan tail_;
};

struct Scan {
  std::uint64_t lines = 0;  // N
  std::string text;         // the numbered lines of the window, joined (at least the first max+1 chars)
  bool over_budget = false; // the text reached more than `max_chars` characters
};

// One pass over the file: counts its lines and numbers those of [first, stop).
Scan scan_file(platform::InputFile& file, std::uint64_t first, std::uint64_t stop, std::int64_t max_chars) {
  Scan scan;
  const std::size_t budget = max_chars < 0 ? 0 : static_cast<std::size_t>(max_chars);
  const std::size_t cap = budget > (std::numeric_limits<std::size_t>::max() / 8) ? std::numeric_limits<std::size_t>::max() / 2
                                                                                   : 4 * (budget + 2);
  std::unique_ptr<char[]> buf(new char[kChunk]);
  LineBuffer line(cap);
  std::string scratch;
  std::size_t text_chars = 0;
  bool collecting = stop > first;
  std::uint64_t line_no = 0;  // 0-based index of the line being read
  bool prev_cr = false;
  bool any = false;
  unsigned char last = 0;

  auto emit = [&] {
    std::string_view body = line.finish(scratch);
    char number[32];
    int len = std::snprintf(number, sizeof number, "%6llu\t", static_cast<unsigned long long>(line_no + 1));
    if (!scan.text.empty() || line_no > first) {
      scan.text.push_back('\n');
      ++text_chars;
    }
    scan.text.append(number, static_cast<std::size_t>(len));
    scan.text.append(body);
    text_chars += static_cast<std::size_t>(len) + text::count_chars(body);
    line.reset();
    if (text_chars > budget) {
      scan.over_budget = true;
      collecting = false;  // the answer is cut anyway: only count from here on
    }
  };

  for (;;) {
    detail::check_time();  // a file without end (a /proc file that grows as it is read)
    const std::int64_t got = file.read(buf.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (got == 0) break;
    any = true;
    last = static_cast<unsigned char>(buf[got - 1]);
    const char* p = buf.get();
    const char* end = p + got;
    while (p < end) {
      if (collecting && line_no >= stop) collecting = false;
      if (!collecting) {
        line_no += lines::count_ends(p, static_cast<std::size_t>(end - p), prev_cr);
        break;
      }
      if (line_no < first) {
        std::uint64_t need = first - line_no;
        p = lines::skip_ends(p, static_cast<std::size_t>(end - p), need, prev_cr);
        line_no = first - need;
        continue;
      }
      if (prev_cr && *p == '\n') {  // the second half of "\r\n"
        prev_cr = false;
        ++p;
        continue;
      }
      prev_cr = false;
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop_at = nl ? nl : end;
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop_at - p)));
      const char* eol = cr ? cr : nl;
      if (!eol) {
        line.add(p, static_cast<std::size_t>(end - p));
        break;
      }
      line.add(p, static_cast<std::size_t>(eol - p));
      emit();
      ++line_no;
      prev_cr = *eol == '\r';
      p = eol + 1;
    }
  }
  // A last line without a line end counts as a line.
  if (any && last != '\n' && last != '\r') {
    if (collecting && line_no >= first && line_no < stop) emit();
    ++line_no;
  }
  scan.lines = line_no;
  return scan;
}

std::string window_answer(const std::string& location, platform::InputFile& file, const json::value* offset_arg,
                          const json::value* limit_arg, std::int64_t default_limit, std::int64_t max_chars) {
  std::optional<std::int64_t> offset = counts_as_absent(offset_arg) ? std::optional<std::int64_t>(1) : as_integer(*offset_arg);
  std::optional<std::int64_t> limit =
      counts_as_absent(limit_arg) ? std::optional<std::int64_t>(default_limit) : as_integer(*limit_arg);

  std::uint64_t first = 0, stop = 0;
  if (offset && limit) {
    first = *offset > 1 ? static_cast<std::uint64_t>(*offset - 1) : 0;
    stop = *limit > 0 ? first + std::min<std::uint64_t>(static_cast<std::uint64_t>(*limit), ~std::uint64_t{0} - first) : first;
  }
  Scan scan = scan_file(file, first, stop, max_chars);
  const std::uint64_t n = scan.lines;

  if (n == 0) return "File: " + location + "\n<system-reminder>Warning: the file exists but the contents are empty.</system-reminder>";
  if (!offset) return "Error: offset must be a number, not " + detail::describe(*offset_arg);
  if (*offset > 0 && static_cast<std::uint64_t>(*offset) > n)
    return "File: " + location +
           "\n<system-reminder>The file exists but is shorter than the provided offset. Requested offset: " +
           std::to_string(*offset) + ", actual file length: " + std::to_string(n) + " lines.</system-reminder>";
  if (!limit) return "Error: limit must be a number, not " + detail::describe(*limit_arg);

  // end = min(N, start + limit); a negative limit shows nothing and leaves end below start.
  __int128 end_wide = static_cast<__int128>(first) + *limit;
  std::int64_t end = end_wide > static_cast<__int128>(n) ? static_cast<std::int64_t>(n) : static_cast<std::int64_t>(end_wide);

  std::string body = std::move(scan.text);
  bool truncated = scan.over_budget && cut_to_char_limit(body, max_chars);

  std::string header = "File: " + location + " (lines " + std::to_string(first + 1) + "-" + std::to_string(end) + " of " +
                       std::to_string(n) + ")";
  std::vector<std::string> notes;
  if (truncated) notes.push_back("output truncated at " + std::to_string(max_chars) + " chars");
  if (end < static_cast<std::int64_t>(n) && *limit == default_limit) notes.push_back("use offset/limit to read more");
  if (!notes.empty()) {
    header += " [";
    for (std::size_t i = 0; i < notes.size(); ++i) header += (i ? "; " : "") + notes[i];
    header += "]";
  }
  return header + "\n" + body;
}

}  // namespace

std::string execute(const Arguments& arguments, std::string_view project_path) {
  return run(arguments, project_path, ToolLimits::from_config(), {});
}

std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader&) {
  limits.check("Read");
  const std::int64_t default_limit = limits.read_lines;
  const std::int64_t max_chars = limits.read_chars;

  const json::value* path_arg = arguments.if_contains("file_path");
  if (path_arg && !path_arg->is_string())
    throw ToolError("InvalidArgument", "file_path must be a text, not " + detail::describe(*path_arg));
  const std::string location = detail::expand_home(path_arg ? std::string_view(path_arg->get_string()) : "");

  const std::string not_found = "Error: File not found: " + location;
  if (location.empty() || !is_within_project(location, project_path)) return not_found;

  const platform::EntryKind kind = platform::entry_facts(location, true).kind;
  if (kind == platform::EntryKind::missing) return not_found;
  if (kind == platform::EntryKind::folder) return "Error: " + errno_text(EISDIR, location);
  // Pipes, sockets and devices could block or never end: they are not read at all.
  if (kind != platform::EntryKind::file) return "Error: Not a regular file: " + location;
  // On Windows opened as a file of its folder even when named NUL or CON.
  platform::InputFile file(location);
  if (!file.is_open()) {
    const int err = file.error();
    if (err == EINVAL) return "Error: Not a regular file: " + location;
    return err == ENOENT ? not_found : "Error: " + errno_text(err, location);
  }
  file.expect_sequential();

  try {
    return window_answer(location, file, arguments.if_contains("offset"), arguments.if_contains("limit"), default_limit,
                         max_chars);
  } catch (const std::system_error& e) {
    return "Error: " + errno_text(e.code().value(), location);
  } catch (const TimedOut&) {
    throw;  // answered by execute_tool
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

}  // namespace drovale::tools::read
