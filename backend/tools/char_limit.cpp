/*
 * Shortens a text in place, measured in code points rather than bytes, and ends it on a whole line
 * where it can.
 */
#include "backend/tools/char_limit.hpp"

#include "backend/text/utf8.hpp"

namespace drovale::tools {

bool cut_to_char_limit(std::string& text, std::int64_t max_chars) {
  std::size_t limit = max_chars < 0 ? 0 : static_cast<std::size_t>(max_chars);
  // No text has more characters than bytes, so a short one skips the count.
  if (text.size() <= limit || text::count_chars(text) <= limit) return false;
  text.resize(text::chars_prefix_bytes(text, limit));
  std::size_t nl = text.rfind('\n');
  if (nl != std::string::npos && nl > 0) text.resize(nl);
  return true;
}

}  // namespace drovale::tools
