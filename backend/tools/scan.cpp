#include "backend/tools/scan.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "backend/text/utf8.hpp"
#include "backend/tools/lines.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drovale::tools::scan {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// The retries: ten times the default match limit, and for the engine without JIT a heap that a
// long line of a minified script can use without taking the machine's memory.
constexpr uint32_t kRetryMatchLimit = 100'000'000;
constexpr PCRE2_SIZE kRetryHeapLimitKiB = 256 * 1024;

// Whether every match of `pattern` lies inside one line of a block and does not depend on what
// stands around that line: then a search over the block finds (at the latest) each line's
// first match. Anchors, options and verbs, look-arounds, negated or POSIX sets, escapes other
// than \w \d \b \B and escaped punctuation, and line ends written in the pattern all fail.
bool only_inside_lines(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    char next = i + 1 < p.size() ? p[i + 1] : '\0';
    if (c == '\n' || c == '\r' || c == '^' || c == '$') return false;
    if (c == '(' && (next == '?' || next == '*')) return false;
    if (c == '[' && (next == '^' || next == ':' || next == '[')) return false;
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      bool alnum = (next >= '0' && next <= '9') || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
      if (alnum && next != 'w' && next != 'd' && next != 'b' && next != 'B') return false;
      if (static_cast<unsigned char>(next) >= 0x80) return false;
      ++i;
    }
  }
  return true;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  return reinterpret_cast<char*>(message);
}

}  // namespace

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_context* jit_context = nullptr;
  pcre2_match_context* jit_retry_context = nullptr;
  pcre2_match_context* retry_context = nullptr;
  bool jit = false;
  ~Impl() {
    if (retry_context) pcre2_match_context_free(retry_context);
    if (jit_retry_context) pcre2_match_context_free(jit_retry_context);
    if (jit_context) pcre2_match_context_free(jit_context);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    if (data) pcre2_match_data_free(data);
    if (code) pcre2_code_free(code);
  }
};

Pattern::Pattern(std::string_view pattern) : impl_(new Impl) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &offset, nullptr);
  if (!impl_->code) {
    error_ = pcre2_message(err) + " at position " + std::to_string(offset);
    return;
  }
  impl_->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
  if (impl_->jit) {
    // The default 32 KiB JIT stack gives up on long repetitions (a line of 5,000 "x").
    impl_->jit_stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    impl_->jit_context = pcre2_match_context_create(nullptr);
    impl_->jit_retry_context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(impl_->jit_retry_context, kRetryMatchLimit);
    for (pcre2_match_context* c : {impl_->jit_context, impl_->jit_retry_context})
      if (impl_->jit_stack && c) pcre2_jit_stack_assign(c, nullptr, impl_->jit_stack);
  }
  impl_->retry_context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl_->retry_context, kRetryMatchLimit);
  pcre2_set_heap_limit(impl_->retry_context, kRetryHeapLimitKiB);
  block_safe_ = only_inside_lines(pattern);

  for (auto [type_what, unit_what] : {std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT},
                                      std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT}}) {
    uint32_t type = 0, unit = 0;
    pcre2_pattern_info(impl_->code, type_what, &type);
    if (type != 1) continue;
    pcre2_pattern_info(impl_->code, unit_what, &unit);
    // "k" and "s" also match the Kelvin and long-s signs; other non-ASCII folds are not simple.
    // A line is matched with "\n" as its end even where the file has "\r" or "\r\n" there.
    if (unit >= 0x80 || unit == 'k' || unit == 'K' || unit == 's' || unit == 'S' || unit == '\n') continue;
    required_[0] = static_cast<int>(unit);
    if (unit >= 'a' && unit <= 'z') required_[1] = static_cast<int>(unit - 32);
    else if (unit >= 'A' && unit <= 'Z') required_[1] = static_cast<int>(unit + 32);
    break;
  }
}

Pattern::~Pattern() { delete impl_; }

bool Pattern::may_hold(std::string_view text) const {
  if (required_[0] < 0) return true;
  return std::memchr(text.data(), required_[0], text.size()) ||
         (required_[1] >= 0 && std::memchr(text.data(), required_[1], text.size()));
}

// The engine's answer: >= 0 a match, PCRE2_ERROR_NOMATCH none, another negative code when it
// could not decide even on the retry.
int Pattern::run(const char* subject, std::size_t length, std::size_t start) {
  auto s = reinterpret_cast<PCRE2_SPTR>(subject);
  if (impl_->jit) {
    int rc = pcre2_jit_match(impl_->code, s, length, start, 0, impl_->data, impl_->jit_context);
    // Out of steps: the same fast engine with ten times as many; out of stack: the engine
    // without JIT, which keeps its backtracking on the heap.
    if (rc == PCRE2_ERROR_MATCHLIMIT)
      rc = pcre2_jit_match(impl_->code, s, length, start, 0, impl_->data, impl_->jit_retry_context);
    if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_MATCHLIMIT) return rc;
  }
  return pcre2_match(impl_->code, s, length, start, PCRE2_NO_UTF_CHECK | (impl_->jit ? PCRE2_NO_JIT : 0), impl_->data,
                     impl_->retry_context);
}

bool Pattern::line_matches(std::string_view line, bool terminated, std::uint64_t line_no) {
  const char* subject = line.data();
  std::size_t length = line.size();
  if (terminated && line.data()[line.size()] == '\n') {
    ++length;  // the line end that follows in the block is the "\n" the line is tested with
  } else if (terminated) {
    // Lines end in "\r" or "\r\n" on disk, but are matched as text lines ending in "\n".
    scratch_.assign(line);
    scratch_.push_back('\n');
    subject = scratch_.data();
    length = scratch_.size();
  }
  int rc = run(subject, length, 0);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw Undecided(line_no + 1, pcre2_message(rc));
}

bool Pattern::find(std::string_view block, std::size_t from, std::size_t& at) {
  int rc = run(block.data(), block.size(), from);
  if (rc == PCRE2_ERROR_NOMATCH) {
    at = std::string_view::npos;
    return true;
  }
  if (rc < 0) return false;
  at = pcre2_get_ovector_pointer(impl_->data)[0];
  return true;
}

namespace {

// One block of whole lines, starting at line `first`.
class BlockScan {
 public:
  BlockScan(Pattern& pattern, bool all_lines, const LineVisitor& visit)
      : pattern_(pattern), all_lines_(all_lines), visit_(visit) {}

  // Returns false when the visitor asked to stop.
  bool lines(std::string_view block, std::uint64_t first) {
    if (!all_lines_ && !pattern_.may_hold(block)) return true;
    if (!all_lines_ && pattern_.block_safe()) return by_block(block, first);
    return line_by_line(block, 0, first);
  }

 private:
  // The line starting at `pos`: its end (before the line end) and the start of the next line.
  static void line_at(std::string_view b, std::size_t pos, std::size_t& stop, std::size_t& next) {
    const char* base = b.data();
    const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', b.size() - pos));
    stop = nl ? static_cast<std::size_t>(nl - base) : b.size();
    const char* cr = static_cast<const char*>(std::memchr(base + pos, '\r', stop - pos));
    if (cr) stop = static_cast<std::size_t>(cr - base);
    next = stop;
    if (stop < b.size()) next = (b[stop] == '\r' && stop + 1 < b.size() && b[stop + 1] == '\n') ? stop + 2 : stop + 1;
  }

  // Tests the line starting at `pos` and hands it over; `pos` and `index` move to the next line.
  bool next_line(std::string_view b, std::size_t& pos, std::uint64_t& index) {
    std::size_t stop, next;
    line_at(b, pos, stop, next);
    std::string_view text = b.substr(pos, stop - pos);
    const bool terminated = stop < b.size();
    std::string_view with_end = b.substr(pos, stop - pos + (terminated ? 1 : 0));
    const bool matched = pattern_.may_hold(with_end) && pattern_.line_matches(text, terminated, index);
    const std::uint64_t at = index++;
    pos = next;
    return (!matched && !all_lines_) || visit_(at, text, matched);
  }

  bool line_by_line(std::string_view b, std::size_t pos, std::uint64_t index) {
    while (pos < b.size())
      if (!next_line(b, pos, index)) return false;
    return true;
  }

  bool by_block(std::string_view b, std::uint64_t index) {
    std::size_t pos = 0;  // always the start of line `index`
    while (pos < b.size()) {
      std::size_t at = 0;
      if (!pattern_.find(b, pos, at)) return line_by_line(b, pos, index);  // undecided: test each line
      if (at == std::string_view::npos) return true;
      // The line holding the match's start: count the line ends before it.
      std::size_t start = pos;
      for (std::size_t k = at; k > pos; --k) {
        char c = b[k - 1];
        if (c == '\n' || c == '\r') {
          start = k;
          break;
        }
      }
      if (start > pos) {
        bool prev_cr = false;
        index += lines::count_ends(b.data() + pos, start - pos, prev_cr);
        // A match that starts on the "\n" of "\r\n" belongs to no line before the next one.
        if (start < b.size() && b[start - 1] == '\r' && b[start] == '\n') ++start;
      }
      pos = start;
      if (pos < b.size() && !next_line(b, pos, index)) return false;
    }
    return true;
  }

  Pattern& pattern_;
  bool all_lines_;
  const LineVisitor& visit_;
};

}  // namespace

bool scan_file(const std::string& path, Pattern& pattern, bool all_lines, const LineVisitor& visit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size > static_cast<off_t>(kBlock)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // One buffer per thread, reused from file to file and never cleared: most files are small.
  thread_local std::unique_ptr<char[]> storage;
  thread_local std::size_t capacity = 0;
  thread_local std::string decoded;
  struct Shrink {  // a line of hundreds of megabytes must not keep its buffer for good
    ~Shrink() {
      if (capacity > 4 * kBlock) storage.reset(), capacity = 0;
    }
  } shrink;
  BlockScan scan(pattern, all_lines, visit);
  std::size_t used = 0;     // bytes in the buffer: the start of a line and what follows
  std::uint64_t index = 0;  // the first line in the buffer
  std::uint64_t read_total = 0;
  bool eof = false;
  while (!eof) {
    if (capacity - used < kBlock) {  // room for a block (a line longer than one grows it)
      std::size_t grown = std::max(kBlock * 2, capacity * 2);
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (used) std::memcpy(bigger.get(), storage.get(), used);
      storage = std::move(bigger);
      capacity = grown;
    }
    char* buf = storage.get();
    ssize_t got;
    do got = ::read(fd, buf + used, capacity - used);
    while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    used += static_cast<std::size_t>(got);
    read_total += static_cast<std::uint64_t>(got);
    // A short read that reaches the size fstat gave is the end: no further call to find out.
    eof = got == 0 || (static_cast<std::size_t>(got) < capacity - (used - static_cast<std::size_t>(got)) &&
                       read_total >= static_cast<std::uint64_t>(st.st_size));

    // Whole lines only; a "\r" at the end may be the first half of "\r\n".
    std::size_t whole = used;
    if (!eof) {
      std::size_t end = used;
      if (end && buf[end - 1] == '\r') --end;
      whole = 0;
      for (std::size_t k = end; k > 0; --k) {
        if (buf[k - 1] == '\n' || buf[k - 1] == '\r') {
          whole = k;
          break;
        }
      }
      if (whole == 0) continue;  // one line longer than what was read: read on
    }
    std::string_view block(buf, whole);
    // Undecodable bytes are dropped; no invalid sequence runs across a line end.
    if (!text::is_valid_utf8(block)) {
      decoded = text::decode_ignore(block);
      block = decoded;
    }
    if (!scan.lines(block, index)) return true;
    if (!eof) {
      bool prev_cr = false;
      index += lines::count_ends(buf, whole, prev_cr);
      std::memmove(buf, buf + whole, used - whole);
      used -= whole;
    }
  }
  return true;
}

}  // namespace drovale::tools::scan
