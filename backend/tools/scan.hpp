#pragma once
// The matcher of the built-in content search: a case-insensitive PCRE2 pattern tested line by
// line against a file read in blocks, so memory stays bounded whatever the file's or a line's
// size. Every block and line checks the tool call's time limit (TimedOut).
//
// Lines end at "\n", "\r\n" or a lone "\r"; each line is tested as text ending in "\n" (where
// it had a line end), after dropping bytes that are not UTF-8, exactly as if the whole file had
// been decoded and split. Patterns that can only match inside one line (no anchors, look-
// arounds, options, negated sets or escapes that reach a line end) are first searched over a
// whole block, and only the lines the block search lands on are tested one by one.
//
// Time: the first test of a stretch runs with few steps at each start position, so that no one
// call of the engine can take long; a test that runs out of them is done again by a second
// compiled form of the pattern that calls back at each start position, where the tool call's
// time limit ends the match (TimedOut) however costly the pattern. A test the engine still
// cannot decide is retried: out of steps, with ten times as many; out of JIT stack (or another
// limit), without JIT. When it still fails the scan throws Undecided with the line, so that an
// undecided line never reads as "no match".
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drovale::tools::scan {

class Undecided : public std::runtime_error {
 public:
  Undecided(std::uint64_t line, const std::string& why) : std::runtime_error(why), line_(line) {}
  std::uint64_t line() const noexcept { return line_; }  // 1-based

 private:
  std::uint64_t line_;
};

// One line as the scan hands it over: its text without the line end.
using LineVisitor = std::function<bool(std::uint64_t index, std::string_view text, bool matched)>;

class Pattern {
 public:
  // Compiles; on failure `error()` holds the engine's description with its position.
  explicit Pattern(std::string_view pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // A matcher of the same compiled pattern with match state of its own (match data, JIT
  // stack, scratch), for another thread. Only for a pattern that compiled.
  std::unique_ptr<Pattern> for_thread() const;

  const std::string& error() const { return error_; }

  // Whether `line` (with "\n" at its end when `terminated`) holds a match. Throws Undecided.
  bool line_matches(std::string_view line, bool terminated, std::uint64_t line_no);
  // Whether a match of a long line starts in [from, until) of `subject`, a stretch of the line
  // with the text around it: `line_start` when `subject` begins the line, `line_end` when the
  // line ends with it (`terminated`: with a line end). The text before `from` and after `until`
  // is there for look-arounds and \b. Throws Undecided.
  bool window_matches(std::string_view subject, std::size_t from, std::size_t until, bool line_start, bool line_end,
                      bool terminated, std::uint64_t line_no);
  // Start of the first match in `block` at or after `from`, or npos. False when undecided.
  bool find(std::string_view block, std::size_t from, std::size_t& at);

  bool block_safe() const;
  // Whether `text` can hold a match at all, by the code unit every match holds.
  bool may_hold(std::string_view text) const;
  // How many bytes before a position a look-behind (or \b) may read.
  std::size_t lookbehind_bytes() const;

 private:
  struct Code;
  struct State;
  Pattern(std::shared_ptr<const Code> code, std::string error);
  int run(const char* subject, std::size_t length, std::size_t start, std::uint32_t options);

  friend bool scan_file(const std::string& path, Pattern& pattern, bool all_lines, const LineVisitor& visit);

  std::shared_ptr<const Code> code_;
  std::unique_ptr<State> state_;
  std::string error_;
  std::string scratch_;
  // The reading buffers of scan_file, kept from file to file.
  std::unique_ptr<char[]> read_buffer_;
  std::size_t read_capacity_ = 0;
  std::string decoded_;
};

// Reads the regular file at `path` in blocks and calls `visit` (0-based line index) for every
// matching line, or for every line when `all_lines`; `visit` returns false to stop reading.
// A line longer than a few MiB is matched in overlapping windows (a match longer than the
// overlap, 64 KiB, can be missed there) and handed over by its first 256 KiB. Binary files are
// treated as rg treats them: a NUL byte in the first 64 KiB leaves the file unsearched, one
// further on ends the search there.
// False when the file cannot be opened or read or is not a regular file (nothing blocks on
// pipes or devices). Throws Undecided.
bool scan_file(const std::string& path, Pattern& pattern, bool all_lines, const LineVisitor& visit);

}  // namespace drovale::tools::scan
