/*
 * Checks, decodes and measures UTF-8 text. Validation and the lenient decoders share
 * first_invalid, which skips ASCII in bulk and steps through the rest with utf8_step. For input
 * that arrives in pieces, utf8_error and utf8_cut_tail use the same cut_short test to tell an
 * unfinished last character from a bad one.
 */
#include "backend/text/utf8.hpp"

#include <cstring>

namespace drovale::text {

namespace {

// Length of the run of ASCII bytes at `i`, eight at a time: most text is ASCII.
inline std::size_t ascii_run(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t start = i;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A high bit in any of the eight bytes means non-ASCII; the byte loop below then finds which
    // one.
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && p[i] < 0x80) ++i;
  return i - start;
}

// The start of the first invalid subpart at or after `i`, or s.size().
std::size_t first_invalid(std::string_view s, std::size_t i, Utf8Step& bad) {
  // Here bad describes an invalid step only when the result is below s.size(); otherwise it may
  // hold the last valid step.
  while (i < s.size()) {
    i += ascii_run(s, i);
    if (i >= s.size()) break;
    bad = utf8_step(s, i);
    if (!bad.valid) return i;
    i += bad.length;
  }
  return s.size();
}

// Whether the invalid step at `i` is a well-formed start that the end of `s` cut short.
bool cut_short(std::string_view s, std::size_t i, const Utf8Step& st) {
  // Other lead bytes cannot start a well-formed sequence, so more input would not help them.
  const auto lead = static_cast<unsigned char>(s[i]);
  return !st.valid && lead >= 0xC2 && lead <= 0xF4 && i + st.length == s.size();
}

// Copies valid stretches whole and drops or replaces each invalid subpart. For 61 FF 62 with
// kReplace it appends 61, then EF BF BD, then 62. The reserve may move out's buffer, so bytes must
// not view out.
template <bool kReplace>
void decode_lenient(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Utf8Step bad{};
    std::size_t at = first_invalid(bytes, i, bad);
    out.append(bytes.data() + i, at - i);
    if (at == bytes.size()) break;
    if (kReplace) out.append("\xEF\xBF\xBD");
    i = at + bad.length;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  Utf8Step bad{};
  return first_invalid(bytes, 0, bad) == bytes.size();
}

std::string decode_replace(std::string_view bytes) {
  std::string out;
  decode_lenient<true>(out, bytes);
  return out;
}

void decode_replace_to(std::string& out, std::string_view bytes) { decode_lenient<true>(out, bytes); }

std::string decode_ignore(std::string_view bytes) {
  std::string out;
  decode_lenient<false>(out, bytes);
  return out;
}

// Returns nothing for valid input, and also for a cut-short end when more_follows is set.
// Positions are offset by position_base: a bad two-byte step at index 1 with base 10 is reported
// as 11-12.
std::optional<std::string> utf8_error(std::string_view bytes, std::size_t position_base, bool more_follows) {
  Utf8Step bad{};
  std::size_t i = first_invalid(bytes, 0, bad);
  if (i == bytes.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (more_follows && cut_short(bytes, i, bad)) return std::nullopt;
  const char* why = bad.length == 1 && !(lead >= 0xC2 && lead <= 0xF4) ? "invalid start byte"
                    : i + bad.length >= bytes.size()                   ? "unexpected end of data"
                                                                       : "invalid continuation byte";
  // A bad sequence of several bytes is named by its range of positions.
  if (bad.length > 1)
    return "'utf-8' codec can't decode bytes in position " + std::to_string(position_base + i) + "-" +
           std::to_string(position_base + i + bad.length - 1) + ": " + why;
  static const char* hex = "0123456789abcdef";
  const std::string byte = {'0', 'x', hex[lead >> 4], hex[lead & 15]};
  return "'utf-8' codec can't decode byte " + byte + " in position " + std::to_string(position_base + i) + ": " + why;
}

// Returns how many bytes at the end belong to an unfinished character. Three suffice, as the
// longest sequence has four. For 61 E2 82 the 82 is passed over, E2 starts a cut sequence, and the
// result is 2.
std::size_t utf8_cut_tail(std::string_view bytes) {
  // A sequence starts at the last byte that is not a continuation byte, at most three back.
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const std::size_t at = bytes.size() - k;
    if ((static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) continue;
    const Utf8Step st = utf8_step(bytes, at);
    return cut_short(bytes, at, st) ? k : 0;
  }
  return 0;
}

// The lead byte carries the top bits, each following byte six more: U+00DF gives C3 9F.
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

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the byte offset after the first n characters, or the full size when there are no more
// than n. For 61 C3 9F 62 and n = 2 it stops at 62 and returns 3, so no character is split.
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

}  // namespace drovale::text
