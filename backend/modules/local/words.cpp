/*
 * Converts UTF-8 text to lower case, to code points and back, and takes extensions from paths. The
 * loops over bytes have no step because next_char moves the index.
 */
#include "backend/modules/local/words.hpp"

#include "backend/text/ascii.hpp"
#include "backend/text/utf8.hpp"

namespace drovale::local::detail {

// Continuation bytes pass too, so a scan by bytes doesn't stop inside a multi-byte letter.
bool word_byte_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[i]);
  return b >= 0x80 || is_word_char(b);
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) text::append_utf8(out, lower_char(text::next_char(s, i)));
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(text::next_char(s, i));
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.d/file" gives "", "a.d/x.TXT" gives "txt".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return text::ascii_lower(path.substr(dot + 1));
}

}  // namespace drovale::local::detail
