#pragma once
// UTF-8 decoding for every unit: one decoder step, and what is built on it. Valid means
// well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. An invalid
// sequence is consumed as its maximal subpart (the lead byte and the continuation bytes that
// could still have completed it), so each bad spot yields one U+FFFD, as Unicode recommends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovale::text {

struct Utf8Step {
  std::size_t length;  // bytes consumed: the whole sequence, or its maximal invalid subpart
  bool valid;
  char32_t cp;         // the code point when valid
};

// One step of the decoder at `i` (i < s.size()). Inline: the tools run it over whole files.
inline Utf8Step utf8_step(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return {1, true, b};
  unsigned need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false, 0};
  }
  std::size_t j = i + 1;
  for (unsigned k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return {j - i, false, 0};
    unsigned char c = at(j);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (c < l || c > h) return {j - i, false, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {j - i, true, cp};
}

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subpart becomes one U+FFFD.
std::string decode_replace(std::string_view bytes);
void decode_replace_to(std::string& out, std::string_view bytes);
// Invalid subparts are dropped.
std::string decode_ignore(std::string_view bytes);
// The description of the first invalid sequence ("'utf-8' codec can't decode byte 0xff in
// position 6: invalid start byte"), or nothing when `bytes` is valid.
// For text checked piece by piece, positions are counted from `position_base`, and with
// `more_follows` a well-formed start cut short at the end (`utf8_cut_tail`) is not an error yet.
std::optional<std::string> utf8_error(std::string_view bytes, std::size_t position_base = 0,
                                      bool more_follows = false);

// Length of a well-formed start of a sequence cut short at the end of `bytes` (0 when it ends
// on a whole character or on bytes that are invalid anyway): text read in pieces holds it back
// until the next piece completes it.
std::size_t utf8_cut_tail(std::string_view bytes);

// The code point at `i` (U+FFFD for an invalid subpart); advances `i` past it.
inline char32_t next_char(std::string_view utf8, std::size_t& i) {
  Utf8Step st = utf8_step(utf8, i);
  i += st.length;
  return st.valid ? st.cp : 0xFFFD;
}
void append_utf8(std::string& out, char32_t cp);

// Number of code points of valid UTF-8 text.
std::size_t count_chars(std::string_view utf8);
// Byte length of the first `n` code points (the whole text when it has fewer).
std::size_t chars_prefix_bytes(std::string_view utf8, std::size_t n);

}  // namespace drovale::text
