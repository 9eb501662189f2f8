#pragma once
// ASCII case: header names, codings, extensions, keywords. Bytes outside A-Z stay as they are,
// whatever the process locale, so UTF-8 text passes through untouched.
#include <algorithm>
#include <string>
#include <string_view>

namespace drovale::text {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace drovale::text
