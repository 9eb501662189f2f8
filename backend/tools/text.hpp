#pragma once
// Text rules the tools share: UTF-8 decoding in three strictness levels, white space as the
// tools strip it, code-point counting and the character-limit cut.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovale::tools::text {

// Each maximal invalid subsequence becomes one U+FFFD (the Unicode recommendation).
std::string decode_replace(std::string_view bytes);
void decode_replace_to(std::string& out, std::string_view bytes);
// Invalid subsequences are dropped.
std::string decode_ignore(std::string_view bytes);
// The description of the first invalid sequence, or nothing when `bytes` is valid UTF-8.
// Positions are counted from `position_base` (for text checked piece by piece).
std::optional<std::string> utf8_error(std::string_view bytes, std::size_t position_base = 0);

// Whether a code point is white space for stripping: the Unicode white-space characters and
// the separator controls U+001C..U+001F.
bool is_space(char32_t cp);
// `utf8` (valid UTF-8) without white space at its end.
std::string_view rstrip(std::string_view utf8);
// `utf8` without white space at either end.
std::string_view strip(std::string_view utf8);

// Number of code points of valid UTF-8 text.
std::size_t count_chars(std::string_view utf8);
// Byte length of the first `n` code points (the whole text when it has fewer).
std::size_t chars_prefix_bytes(std::string_view utf8, std::size_t n);

// The character limit of the tools: when `text` has more than `max_chars` code points, keep the
// first `max_chars`, then cut at the last line feed when it stands after the first character.
// Returns whether the text was cut.
bool cut_to_char_limit(std::string& text, std::int64_t max_chars);

// Decodes one code point at `i` of valid UTF-8 text and advances `i`.
char32_t next_char(std::string_view utf8, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

}  // namespace drovale::tools::text
