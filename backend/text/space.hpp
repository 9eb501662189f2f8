#pragma once
// White space, in two sets. The Unicode set is what a person calls blank in any script; the
// ASCII set is for formats whose blanks are ASCII by definition (HTTP, JSON, integer texts).
#include <string_view>

namespace drovale::text {

// The white-space characters of Unicode and the separator controls U+001C..U+001F (the set
// common string trimming removes, not only ASCII blanks).
bool is_space(char32_t cp);

// UTF-8 text without Unicode white space at its ends. Invalid bytes count as text (they are
// not white space), so any byte string is accepted.
std::string_view strip(std::string_view utf8);
std::string_view lstrip(std::string_view utf8);
std::string_view rstrip(std::string_view utf8);

// Space, tab, LF, VT, FF, CR: the blanks of the C locale, whatever the process locale is.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::string_view strip_ascii(std::string_view s);

}  // namespace drovale::text
