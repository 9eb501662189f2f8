/*
 * Decodes, checks and trims UTF-8 that may hold malformed bytes. One private decoder, step,
 * decides what is well formed; lenient decoding, the error message and next_char all rest on it
 * and so agree on where a bad sequence ends, and the stripping functions build on next_char.
 * Counting and cutting by characters do not decode: they only tell continuation bytes from others,
 * which is exact for well-formed text.
 */
#include "backend/tools/text.hpp"

#include <cstring>

namespace drovale::tools::text {

namespace {

struct Step {
  std::size_t length;  // bytes consumed
  bool valid;          // a whole, well-formed sequence (else one maximal invalid subpart)
  // Meaningful only when valid is true.
  char32_t cp;
};

// One step of a UTF-8 decoder at `i` (i < size). An invalid sequence consumes its maximal
// subpart: the lead byte and the continuation bytes that could still have completed it.
inline Step step(const unsigned char* s, std::size_t size, std::size_t i) {
  unsigned char b = s[i];
  if (b < 0x80) return {1, true, b};
  unsigned need;
  // Bounds for the first continuation byte only; later ones may be anything in 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    // A smaller second byte would be an overlong form; after 0xED, a larger one would encode a
    // surrogate.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    // Again the lower bound shuts out overlong forms, and the upper one after 0xF4 shuts out
    // values above U+10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  std::size_t j = i + 1;
  for (unsigned k = 0; k < need; ++k, ++j) {
    if (j >= size) return {j - i, false, 0};
    unsigned char c = s[j];
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    // The offending byte is not consumed, so decoding resumes at it: E2 82 41 gives an invalid
    // step of length 2, then "A".
    if (c < l || c > h) return {j - i, false, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {j - i, true, cp};
}

// Length of the leading run of ASCII bytes.
inline std::size_t ascii_run(const unsigned char* s, std::size_t size, std::size_t i) {
  std::size_t start = i;
  while (i + 8 <= size) {
    std::uint64_t w;
    // memcpy allows any alignment. The mask tests the top bit of eight bytes at once, and the loop
    // below finds the exact end.
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < size && s[i] < 0x80) ++i;
  return i - start;
}

template <bool kReplace>
void decode_lenient(std::string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size(), i = 0;
  out.reserve(out.size() + size);
  while (i < size) {
    std::size_t run = ascii_run(s, size, i);
    if (run) {
      out.append(bytes.data() + i, run);
      i += run;
      continue;
    }
    Step st = step(s, size, i);
    // Each bad subpart gives one U+FFFD or nothing: E2 82 41 decodes to U+FFFD and "A", or to "A"
    // alone.
    if (st.valid) out.append(bytes.data() + i, st.length);
    else if (kReplace) out.append("\xEF\xBF\xBD");
    i += st.length;
  }
}

}  // namespace

std::string decode_replace(std::string_view bytes) {
  std::string out;
  decode_lenient<true>(out, bytes);
  return out;
}

// Appends to out and keeps what it already holds.
void decode_replace_to(std::string& out, std::string_view bytes) { decode_lenient<true>(out, bytes); }

std::string decode_ignore(std::string_view bytes) {
  std::string out;
  decode_lenient<false>(out, bytes);
  return out;
}

// Reports the first bad sequence only, or nullopt for well-formed input. position_base is added to
// the positions, for bytes that start further into a larger text.
std::optional<std::string> utf8_error(std::string_view bytes, std::size_t position_base) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size(), i = 0;
  while (i < size) {
    i += ascii_run(s, size, i);
    if (i >= size) break;
    Step st = step(s, size, i);
    if (!st.valid) {
      static const char* hex = "0123456789abcdef";
      std::string byte = {'0', 'x', hex[s[i] >> 4], hex[s[i] & 15]};
      // A step that fails on a byte ends before it, so reaching the end of input means truncation.
      // E2 82 alone gives positions 0-1 and "unexpected end of data"; E2 41 gives "invalid
      // continuation byte".
      const char* why = st.length == 1 && !(s[i] >= 0xC2 && s[i] <= 0xF4) ? "invalid start byte"
                        : i + st.length >= size                           ? "unexpected end of data"
                                                                          : "invalid continuation byte";
      // A bad sequence of several bytes is named by its range of positions.
      if (st.length > 1)
        return "'utf-8' codec can't decode bytes in position " + std::to_string(position_base + i) + "-" +
               std::to_string(position_base + i + st.length - 1) + ": " + why;
      return "'utf-8' codec can't decode byte " + byte + " in position " + std::to_string(position_base + i) + ": " +
             why;
    }
    i += st.length;
  }
  return std::nullopt;
}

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

// Needs i < utf8.size(). It moves i by at least one byte, so loops over it end. Bad bytes and a
// real U+FFFD return the same value.
char32_t next_char(std::string_view utf8, std::size_t& i) {
  Step st = step(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), i);
  i += st.length;
  return st.valid ? st.cp : 0xFFFD;
}

// Expects a valid code point and does not check it. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view rstrip(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    unsigned char last = static_cast<unsigned char>(utf8[end - 1]);
    if (last < 0x80) {
      if (!is_space(last)) break;
      --end;
      continue;
    }
    // Steps back over at most three continuation bytes to the likely lead byte.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t cp = next_char(utf8, i);
    // If decoding does not end exactly at end, the tail is malformed and is kept.
    if (i != end || !is_space(cp)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view strip(std::string_view utf8) {
  utf8 = rstrip(utf8);
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t at = i;
    if (!is_space(next_char(utf8, i))) {
      // Steps back to the start of the first character that is not a space.
      i = at;
      break;
    }
  }
  return utf8.substr(i);
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the offset where character n + 1 starts, or the full size if there are fewer. It uses
// the same byte test as count_chars, so the two agree.
std::size_t chars_prefix_bytes(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (n == 0) return i;
      --n;
    }
  }
  return i;
}

bool cut_to_char_limit(std::string& text, std::int64_t max_chars) {
  std::size_t limit = max_chars < 0 ? 0 : static_cast<std::size_t>(max_chars);
  // Characters never outnumber bytes, so a short text passes without counting.
  if (text.size() <= limit || count_chars(text) <= limit) return false;
  text.resize(chars_prefix_bytes(text, limit));
  std::size_t nl = text.rfind('\n');
  // Drops the last, possibly partial line: "ab\ncd" with limit 4 becomes "ab\nc", then "ab". A
  // newline at position 0 is ignored, as cutting there would leave nothing.
  if (nl != std::string::npos && nl > 0) text.resize(nl);
  return true;
}

}  // namespace drovale::tools::text
