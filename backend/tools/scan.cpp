#include "backend/tools/scan.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "backend/platform/input_file.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/limits.hpp"
#include "backend/tools/lines.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>


namespace drovale::tools::scan {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// A line longer than this is not kept whole: it is matched window by window, each window
// carrying the end of the one before, and only its beginning is kept to be shown.
constexpr std::size_t kLongLine = 4 * kBlock;
constexpr std::size_t kOverlap = 64 * 1024;
// More than any answer shows of a line (its character limit, four bytes a character at most).
constexpr std::size_t kShownBytes = 256 * 1024;
// A NUL byte within this many first bytes makes the whole file binary (rg's first buffer).
constexpr std::size_t kBinaryProbe = 64 * 1024;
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

// The first test of a stretch: so few steps at each start position that one call over a
// block of lines, or over a long line, ends soon whatever the pattern; the timed form decides
// what runs out of them.
constexpr uint32_t kFastMatchLimit = 20'000;
// Stretches of a block searched by one call of the fast form (whole lines; a longer line is
// searched by the timed form).
constexpr std::size_t kFindChunk = 32 * 1024;
constexpr uint32_t kDeadlineCallout = 255;
// The longest span that the plain form searches with many steps at each start position.
constexpr std::size_t kPlainRetrySpan = 1024;

// Called by the timed form at each start position: ends the match once time is up.
int deadline_callout(pcre2_callout_block* block, void*) {
  if (block->callout_number != kDeadlineCallout) return 0;
  return detail::time_is_up() ? PCRE2_ERROR_CALLOUT : 0;
}

// The names of the settings that may only open a pattern, "(*UTF)", "(*LIMIT_MATCH=9)"...
bool is_leading_setting(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "UTF", "UCP", "NOTEMPTY", "NOTEMPTY_ATSTART", "NO_AUTO_POSSESS", "NO_DOTSTAR_ANCHOR", "NO_JIT",
      "NO_START_OPT", "CR", "LF", "CRLF", "ANYCRLF", "ANY", "NUL", "BSR_ANYCRLF", "BSR_UNICODE"};
  for (std::string_view limit : {"LIMIT_MATCH=", "LIMIT_HEAP=", "LIMIT_DEPTH=", "LIMIT_RECURSION="})
    if (name.starts_with(limit) && name.size() > limit.size() &&
        name.substr(limit.size()).find_first_not_of("0123456789") == std::string_view::npos)
      return true;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The pattern with a callout before every start of a match and unchanged otherwise: leading
// settings stay in front; the group closes after any "\Q" left open (an isolated "\E" means
// nothing) and after any comment of extended mode (a line end ends it, "(?x)" makes it space).
std::string timed_form(std::string_view pattern) {
  std::size_t lead = 0;
  while (pattern.substr(lead).starts_with("(*")) {
    const std::size_t close = pattern.find(')', lead);
    if (close == std::string_view::npos || !is_leading_setting(pattern.substr(lead + 2, close - lead - 2))) break;
    lead = close + 1;
  }
  return std::string(pattern.substr(0, lead)) + "(?C255)(?:" + std::string(pattern.substr(lead)) + "\\E(?x)\r\n)";
}

}  // namespace

// What every thread shares: the compiled forms, read-only once built.
struct Pattern::Code {
  pcre2_code* fast = nullptr;
  pcre2_code* timed = nullptr;  // null when the pattern could not be rewritten: `fast` serves
  bool fast_jit = false, timed_jit = false;
  bool block_safe = false;
  int required[2] = {-1, -1};
  std::size_t lookbehind_bytes = 4;
  ~Code() {
    if (timed) pcre2_code_free(timed);
    if (fast) pcre2_code_free(fast);
  }
};

// What each thread has of its own.
struct Pattern::State {
  pcre2_match_data* data = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_context* fast = nullptr;       // few steps
  pcre2_match_context* timed = nullptr;      // default steps, callouts
  pcre2_match_context* timed_more = nullptr; // ten times as many
  pcre2_match_context* no_jit = nullptr;     // the engine without JIT, its heap bounded
  explicit State(const Code& code) {
    data = pcre2_match_data_create_from_pattern(code.fast, nullptr);
    // The default 32 KiB JIT stack gives up on long repetitions (a line of 5,000 "x").
    if (code.fast_jit || code.timed_jit) jit_stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    for (pcre2_match_context** c : {&fast, &timed, &timed_more, &no_jit}) {
      *c = pcre2_match_context_create(nullptr);
      if (!*c) throw std::bad_alloc();
      if (jit_stack) pcre2_jit_stack_assign(*c, nullptr, jit_stack);
      pcre2_set_callout(*c, deadline_callout, nullptr);
    }
    pcre2_set_match_limit(fast, kFastMatchLimit);
    pcre2_set_match_limit(timed_more, kRetryMatchLimit);
    pcre2_set_match_limit(no_jit, kRetryMatchLimit);
    pcre2_set_heap_limit(no_jit, kRetryHeapLimitKiB);
    if (!data) throw std::bad_alloc();
  }
  ~State() {
    for (pcre2_match_context* c : {no_jit, timed_more, timed, fast})
      if (c) pcre2_match_context_free(c);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    if (data) pcre2_match_data_free(data);
  }
};

Pattern::Pattern(std::shared_ptr<const Code> code, std::string error)
    : code_(std::move(code)), state_(code_ ? std::make_unique<State>(*code_) : nullptr), error_(std::move(error)) {}

Pattern::Pattern(std::string_view pattern) {
  constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS;
  auto code = std::make_shared<Code>();
  int err = 0;
  PCRE2_SIZE offset = 0;
  code->fast = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kOptions, &err, &offset, nullptr);
  if (!code->fast) {
    error_ = pcre2_message(err) + " at position " + std::to_string(offset);
    return;
  }
  code->fast_jit = pcre2_jit_compile(code->fast, PCRE2_JIT_COMPLETE) == 0;
  const std::string timed = timed_form(pattern);
  code->timed = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(timed.data()), timed.size(), kOptions, &err, &offset, nullptr);
  uint32_t groups[2] = {0, 0};
  pcre2_pattern_info(code->fast, PCRE2_INFO_CAPTURECOUNT, &groups[0]);
  if (code->timed) pcre2_pattern_info(code->timed, PCRE2_INFO_CAPTURECOUNT, &groups[1]);
  if (code->timed && groups[0] != groups[1]) {  // not the same pattern after all
    pcre2_code_free(code->timed);
    code->timed = nullptr;
  }
  if (code->timed) code->timed_jit = pcre2_jit_compile(code->timed, PCRE2_JIT_COMPLETE) == 0;
  code->block_safe = only_inside_lines(pattern);
  uint32_t behind = 0;
  pcre2_pattern_info(code->fast, PCRE2_INFO_MAXLOOKBEHIND, &behind);
  code->lookbehind_bytes = 4 * (std::size_t{behind} + 1);

  for (auto [type_what, unit_what] : {std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT},
                                      std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT}}) {
    uint32_t type = 0, unit = 0;
    pcre2_pattern_info(code->fast, type_what, &type);
    if (type != 1) continue;
    pcre2_pattern_info(code->fast, unit_what, &unit);
    // "k" and "s" also match the Kelvin and long-s signs; other non-ASCII folds are not simple.
    // A line is matched with "\n" as its end even where the file has "\r" or "\r\n" there.
    if (unit >= 0x80 || unit == 'k' || unit == 'K' || unit == 's' || unit == 'S' || unit == '\n') continue;
    code->required[0] = static_cast<int>(unit);
    if (unit >= 'a' && unit <= 'z') code->required[1] = static_cast<int>(unit - 32);
    else if (unit >= 'A' && unit <= 'Z') code->required[1] = static_cast<int>(unit + 32);
    break;
  }
  code_ = std::move(code);
  state_ = std::make_unique<State>(*code_);
}

Pattern::~Pattern() = default;

std::unique_ptr<Pattern> Pattern::for_thread() const { return std::unique_ptr<Pattern>(new Pattern(code_, error_)); }

bool Pattern::block_safe() const { return code_ && code_->block_safe; }

std::size_t Pattern::lookbehind_bytes() const { return code_ ? code_->lookbehind_bytes : 4; }

bool Pattern::may_hold(std::string_view text) const {
  const int* required = code_->required;
  if (required[0] < 0) return true;
  return std::memchr(text.data(), required[0], text.size()) ||
         (required[1] >= 0 && std::memchr(text.data(), required[1], text.size()));
}

// The engine's answer: >= 0 a match, PCRE2_ERROR_NOMATCH none, another negative code when it
// could not decide even on the retries. Throws TimedOut when the time limit ended a match.
//
// One call costs at most its limit of steps at each start position. The fast form with few
// steps serves a span of up to two chunks; what runs out of them is done again with more. The
// plain form with many steps serves a span as short as a line of code; longer spans, and the
// engine without JIT, take the timed form, whose callout ends the match when time is up (it
// also gives up sooner on some patterns: the callout at its start costs the engine some of
// its start-up analysis, such as a leading ".*" taken as anchored).
int Pattern::run(const char* subject, std::size_t length, std::size_t start, uint32_t options) {
  auto s = reinterpret_cast<PCRE2_SPTR>(subject);
  const Code& code = *code_;
  State& st = *state_;
  const std::size_t span = length - start;
  int rc = PCRE2_ERROR_MATCHLIMIT;
  auto decided = [](int r) {
    if (r == PCRE2_ERROR_CALLOUT) throw TimedOut();
    return r >= 0 || r == PCRE2_ERROR_NOMATCH;
  };
  auto jit = [&](pcre2_code* c, pcre2_match_context* context) {
    detail::check_time();
    rc = pcre2_jit_match(c, s, length, start, options, st.data, context);
    return decided(rc);
  };
  pcre2_code* timed = code.timed ? code.timed : code.fast;
  const bool timed_jit = code.timed ? code.timed_jit : code.fast_jit;
  if (code.fast_jit) {
    if (span <= 2 * kFindChunk && jit(code.fast, st.fast)) return rc;
    // Out of steps: the same fast engine with more; out of stack: the engine without JIT,
    // which keeps its backtracking on the heap.
    pcre2_code* retry = span <= kPlainRetrySpan ? code.fast : timed;
    if ((rc == PCRE2_ERROR_MATCHLIMIT || span > 2 * kFindChunk) && (retry == code.fast || timed_jit)) {
      for (pcre2_match_context* c : {st.timed, st.timed_more}) {
        if (jit(retry, c)) return rc;
        if (rc != PCRE2_ERROR_MATCHLIMIT) break;
      }
      if (rc == PCRE2_ERROR_MATCHLIMIT) return rc;
    }
  }
  detail::check_time();
  rc = pcre2_match(timed, s, length, start, options | PCRE2_NO_UTF_CHECK | (timed_jit ? PCRE2_NO_JIT : 0), st.data,
                   st.no_jit);
  decided(rc);
  return rc;
}

bool Pattern::window_matches(std::string_view subject, std::size_t from, std::size_t until, bool line_start,
                             bool line_end, bool terminated, std::uint64_t line_no) {
  const uint32_t options = (line_start ? 0 : PCRE2_NOTBOL) | (line_end ? 0 : PCRE2_NOTEOL);
  const char* text = subject.data();
  std::size_t length = subject.size();
  if (terminated) {
    scratch_.assign(subject);
    scratch_.push_back('\n');
    text = scratch_.data();
    length = scratch_.size();
  }
  int rc = run(text, length, from, options);
  if (rc >= 0) return pcre2_get_ovector_pointer(state_->data)[0] < until;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw Undecided(line_no + 1, pcre2_message(rc));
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
  int rc = run(subject, length, 0, 0);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw Undecided(line_no + 1, pcre2_message(rc));
}

bool Pattern::find(std::string_view block, std::size_t from, std::size_t& at) {
  int rc = run(block.data(), block.size(), from, 0);
  if (rc == PCRE2_ERROR_NOMATCH) {
    at = std::string_view::npos;
    return true;
  }
  if (rc < 0) return false;
  at = pcre2_get_ovector_pointer(state_->data)[0];
  return true;
}

namespace {

// Where a search of a block by one call ends: after the last line end within a chunk of
// `from`, or after the line when one line is longer than a chunk.
std::size_t chunk_end(std::string_view block, std::size_t from) {
  if (block.size() - from <= kFindChunk) return block.size();
  const char* base = block.data();
  std::size_t k = from + kFindChunk;
  while (k > from && base[k - 1] != '\n' && base[k - 1] != '\r') --k;
  if (k == from) {  // one line longer than a chunk: up to its end
    const void* nl = std::memchr(base + from + kFindChunk, '\n', block.size() - from - kFindChunk);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1 : block.size();
  }
  if (base[k - 1] == '\r' && k < block.size() && base[k] == '\n') ++k;  // never between "\r" and "\n"
  return k;
}

// One block of whole lines, starting at line `first`.
class BlockScan {
 public:
  BlockScan(Pattern& pattern, bool all_lines, const LineVisitor& visit)
      : pattern_(pattern), all_lines_(all_lines), visit_(visit) {}

  // Returns false when the visitor asked to stop.
  bool lines(std::string_view block, std::uint64_t first) {
    if (!all_lines_ && !pattern_.may_hold(block)) return true;
    if (!all_lines_ && pattern_.block_safe()) return by_block(block, first);
    return line_by_line(block, 0, first);  // `first` moves on with the lines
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
    detail::check_time();
    const bool matched = pattern_.may_hold(with_end) && pattern_.line_matches(text, terminated, index);
    const std::uint64_t at = index++;
    pos = next;
    return (!matched && !all_lines_) || visit_(at, text, matched);
  }

  bool line_by_line(std::string_view b, std::size_t pos, std::uint64_t& index) {
    while (pos < b.size())
      if (!next_line(b, pos, index)) return false;
    return true;
  }

  // The block searched chunk by chunk (whole lines each), so that no one call of the engine
  // is long; only the lines a search lands on are tested one by one.
  bool by_block(std::string_view block, std::uint64_t index) {
    std::size_t pos = 0;  // always the start of line `index`
    while (pos < block.size()) {
      const std::size_t end = chunk_end(block, pos);
      const std::string_view b = block.substr(0, end);
      std::size_t at = 0;
      if (!pattern_.find(b, pos, at)) {  // undecided: test each line of the chunk
        if (!line_by_line(b, pos, index)) return false;
        pos = end;
        continue;
      }
      if (at == std::string_view::npos) {
        bool prev_cr = false;
        index += lines::count_ends(b.data() + pos, end - pos, prev_cr);
        pos = end;
        continue;
      }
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

namespace {

// The start of the character that holds byte `pos`.
std::size_t char_start(std::string_view bytes, std::size_t pos) {
  for (int i = 0; i < 3 && pos > 0 && (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80; ++i) --pos;
  return pos;
}

// A line too long to keep: its windows are matched as they pass, its beginning kept to show.
// Each window owns the stretch of the line from where the last one's ended to an overlap
// before its own end; it is matched with the text around that stretch, so that a match that
// begins there sees the line's real neighbours (look-arounds, \b) and not a window's edge.
class LongLine {
 public:
  LongLine(Pattern& pattern, std::uint64_t index) : pattern_(pattern), index_(index) {}

  // Matches the stretch of `bytes` (the text carried from the last window, then what was
  // read) that no window owned yet, unless a window matched already. `last`: the line ends
  // after these bytes (`terminated`: with a line end). Returns how many bytes at the end to
  // carry into the next window: the overlap, and before it what a look-behind may read.
  std::size_t window(std::string_view bytes, bool last, bool terminated) {
    if (discarded_ == 0 && from_ == 0) head_.assign(bytes.substr(0, kShownBytes));
    std::size_t end = bytes.size(), until = bytes.size();
    if (!last) {
      end -= text::utf8_cut_tail(bytes);  // the window ends on a whole character
      until = end > from_ + kOverlap ? char_start(bytes, end - kOverlap) : from_;
    }
    if (!matched_ && (last || until > from_)) {
      std::string_view subject = bytes.substr(0, end);
      std::size_t from = from_, to = last ? std::string_view::npos : until;
      if (!text::is_valid_utf8(subject)) {  // undecodable bytes dropped, each part on its own
        decoded_ = text::decode_ignore(subject.substr(0, from));
        from = decoded_.size();
        decoded_ += text::decode_ignore(subject.substr(from_, until - from_));
        if (!last) to = decoded_.size();
        decoded_ += text::decode_ignore(subject.substr(until));
        subject = decoded_;
      }
      if (pattern_.may_hold(subject.substr(from)))
        matched_ = pattern_.window_matches(subject, from, to, discarded_ == 0, last, terminated, index_);
    }
    if (last) return 0;
    const std::size_t lead = pattern_.lookbehind_bytes();
    const std::size_t keep_from = until > lead ? char_start(bytes, until - lead) : 0;
    from_ = until - keep_from;
    discarded_ += keep_from;
    return bytes.size() - keep_from;
  }

  bool matched() const { return matched_; }
  // The beginning of the line, as the visitor sees lines: undecodable bytes dropped.
  std::string head() const {
    std::string shown = head_.substr(0, head_.size() - text::utf8_cut_tail(head_));
    return text::is_valid_utf8(shown) ? shown : text::decode_ignore(shown);
  }

 private:
  Pattern& pattern_;
  std::uint64_t index_;
  std::size_t from_ = 0;       // where the stretch not yet owned begins in the next window
  std::uint64_t discarded_ = 0;  // bytes of the line no longer in the buffer
  bool matched_ = false;
  std::string head_, decoded_;
};

// Where the line that starts at `buf` ends: the position of its "\n" or "\r", or npos.
std::size_t line_end(const char* buf, std::size_t used) {
  const void* nl = std::memchr(buf, '\n', used);
  const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf) : used;
  const void* cr = std::memchr(buf, '\r', n);
  if (cr) return static_cast<std::size_t>(static_cast<const char*>(cr) - buf);
  return nl ? n : std::string_view::npos;
}

}  // namespace

bool scan_file(const std::string& path, Pattern& pattern, bool all_lines, const LineVisitor& visit) {
  // On Windows only files of a disk open (NUL and CON included, as names of the folder).
  platform::InputFile file(path);
  if (!file.is_open()) return false;
  const std::optional<std::int64_t> file_size = file.size();
  if (!file_size) return false;
  if (*file_size > static_cast<std::int64_t>(kBlock)) file.expect_sequential();

  // One buffer per matcher (so per thread), reused from file to file and never cleared: most
  // files are small. Not thread_local: with MinGW's threads such objects are destroyed at a
  // thread's end after their storage is gone.
  std::unique_ptr<char[]>& storage = pattern.read_buffer_;
  std::size_t& capacity = pattern.read_capacity_;
  std::string& decoded = pattern.decoded_;
  struct Shrink {  // a long line must not keep its buffer for good
    std::unique_ptr<char[]>& storage;
    std::size_t& capacity;
    ~Shrink() {
      if (capacity > 4 * kBlock) storage.reset(), capacity = 0;
    }
  } shrink{storage, capacity};
  BlockScan scan(pattern, all_lines, visit);
  std::size_t used = 0;     // bytes in the buffer: the start of a line and what follows
  std::uint64_t index = 0;  // the first line in the buffer
  std::uint64_t read_total = 0;
  std::optional<LongLine> long_line;  // the line at the buffer's start is too long to keep
  bool eof = false;
  while (!eof) {
    detail::check_time();
    if (capacity - used < kBlock) {  // room for a block (a line longer than one grows it)
      std::size_t grown = std::max(kBlock * 2, capacity * 2);
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (used) std::memcpy(bigger.get(), storage.get(), used);
      storage = std::move(bigger);
      capacity = grown;
    }
    char* buf = storage.get();
    const std::int64_t got = file.read(buf + used, capacity - used);
    if (got < 0) return false;
    const std::size_t fresh = used;
    used += static_cast<std::size_t>(got);
    read_total += static_cast<std::uint64_t>(got);
    // A short read that reaches the size fstat gave is the end: no further call to find out.
    eof = got == 0 || (static_cast<std::size_t>(got) < capacity - (used - static_cast<std::size_t>(got)) &&
                       read_total >= static_cast<std::uint64_t>(*file_size));
    // A NUL byte means binary data, as rg decides it: in the first block the file is not
    // searched at all; further on, the search ends there, what came before it counted as the
    // file's last line.
    if (const void* nul = std::memchr(buf + fresh, 0, used - fresh)) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nul) - buf);
      if (read_total - (used - at) < kBinaryProbe) return true;
      used = at;
      eof = true;
    }

    if (long_line) {
      std::size_t end = line_end(buf, used);
      // A "\r" just read may be the first half of "\r\n": decided with the next read.
      if (end != std::string_view::npos && buf[end] == '\r' && end + 1 == used && !eof) end = std::string_view::npos;
      if (end == std::string_view::npos && !eof) {
        const std::size_t carry = long_line->window(std::string_view(buf, used), false, false);
        std::memmove(buf, buf + used - carry, carry);
        used = carry;
        continue;
      }
      const bool terminated = end != std::string_view::npos;
      if (!terminated) end = used;
      long_line->window(std::string_view(buf, end), true, terminated);
      if (long_line->matched() || all_lines) {
        const std::string head = long_line->head();
        if (!visit(index, head, long_line->matched())) return true;
      }
      long_line.reset();
      ++index;
      std::size_t next = end;
      if (terminated) next += (buf[end] == '\r' && end + 1 < used && buf[end + 1] == '\n') ? 2 : 1;
      std::memmove(buf, buf + next, used - next);
      used -= next;
      if (used == 0) continue;
    }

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
      if (whole == 0) {  // one line longer than what was read
        if (used >= kLongLine) {
          long_line.emplace(pattern, index);
          const std::size_t carry = long_line->window(std::string_view(buf, used), false, false);
          std::memmove(buf, buf + used - carry, carry);
          used = carry;
        }
        continue;  // read on
      }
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
