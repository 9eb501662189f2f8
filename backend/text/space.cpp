#include "backend/text/space.hpp"

#include "backend/text/utf8.hpp"

namespace drovale::text {

bool is_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view lstrip(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    Utf8Step st = utf8_step(utf8, i);
    if (!st.valid || !is_space(st.cp)) break;
    i += st.length;
  }
  return utf8.substr(i);
}

std::string_view rstrip(std::string_view utf8) {
  // Backwards from the end: a character starts at the last byte that is not a continuation
  // byte, and forward decoding would start a sequence there too, whatever stands before it.
  std::size_t end = utf8.size();
  while (end > 0) {
    unsigned char last = static_cast<unsigned char>(utf8[end - 1]);
    if (last < 0x80) {
      if (!is_space(last)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    Utf8Step st = utf8_step(utf8, start);
    if (!st.valid || start + st.length != end || !is_space(st.cp)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view strip(std::string_view utf8) { return lstrip(rstrip(utf8)); }

std::string_view strip_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace drovale::text
