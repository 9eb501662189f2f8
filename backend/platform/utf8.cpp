#include "backend/platform/utf8.hpp"

namespace drovale::platform {

namespace {

// One UTF-8 sequence at s[i]: its code point and length, or the length of the maximal
// invalid part (at least 1) with ok = false.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 1;
  bool ok = false;
};

Decoded decode_one(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2; cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3; cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return {0, k, false};
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {cp, need + 1, true};
}

bool is_py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string decode_utf8_replacing(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (d.ok) out.append(s.substr(i, d.len));
    else out.append("\xEF\xBF\xBD");
    i += d.len;
  }
  return out;
}

std::string strip_unicode_space(std::string_view s) {
  // Walk code points; remember where the first non-space starts and the last one ends.
  std::size_t first = s.size(), last_end = 0;
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (!(d.ok && is_py_space(d.cp))) {
      if (first == s.size()) first = i;
      last_end = i + d.len;
    }
    i += d.len;
  }
  if (first >= last_end) return {};
  return std::string(s.substr(first, last_end - first));
}

}  // namespace drovale::platform
