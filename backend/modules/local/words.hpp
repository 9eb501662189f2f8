#pragma once
// Characters and words for the model-free search (search_engine.hpp) and the units it reads
// with: the question's terms, the tools' texts and the lines that define names all split and
// compare text by the same letters (Latin and Cyrillic, digits, "_"), so they share them here.
// The one-line checks are inline: they run on every character of a question and of a tool's text.
#include <cstddef>
#include <string>
#include <string_view>

namespace drovale::local::detail {

inline bool is_cyrillic(char32_t c) { return (c >= 0x0400 && c <= 0x04FF); }
inline bool is_latin(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_word_char(char32_t c) { return is_latin(c) || is_cyrillic(c) || (c >= '0' && c <= '9') || c == '_'; }
// Whether the byte at `i` starts a word character (any non-ASCII character counts as one).
bool word_byte_at(std::string_view s, std::size_t i);

inline char32_t lower_char(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  return c;
}

std::string lower(std::string_view s);
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);

inline bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
inline bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The extension of a file name ("" when it has none).
std::string extension_of(std::string_view path);

}  // namespace drovale::local::detail
