// UTF-8 decoding: what counts as valid, one U+FFFD per maximal invalid subpart, the codec's
// error texts and positions, and the code-point helpers.
#include "backend/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text = drovale::text;

namespace {

const std::string kMark = "\xEF\xBF\xBD";

TEST(Utf8, ValidMeansWellFormed) {
  const std::string valid[] = {
      "",
      "plain \u00e9 \u20ac \U0001F600",
      "\xc2\x80",           // U+0080, the first of two bytes
      "\xe0\xa0\x80",       // U+0800
      "\xed\x9f\xbf",       // U+D7FF, just below the surrogates
      "\xee\x80\x80",       // U+E000, just above them
      "\xf0\x90\x80\x80",   // U+10000
      "\xf4\x8f\xbf\xbf",   // U+10FFFF
      std::string(40, 'a'), // the ASCII fast path
  };
  for (const auto& s : valid) EXPECT_TRUE(text::is_valid_utf8(s)) << s;
  const std::string invalid[] = {
      "\xc0\xaf",              // overlong forms
      "\xc1\xbf",
      "\xe0\x80\xaf",
      "\xf0\x80\x80\xaf",
      "\xed\xa0\x80",          // a surrogate
      "\xf4\x90\x80\x80",      // past U+10FFFF
      "\xf5\x80\x80\x80",
      "\xf8\x88\x80\x80\x80",  // five-byte form
      "\xff",
      "\xe2\x82",              // cut short
      "\x80",                  // a lone continuation byte
      "abcdefghijklmnop\xe2\x82\xac\x80",
      std::string(17, 'a') + "\xff",
  };
  for (const auto& s : invalid) EXPECT_FALSE(text::is_valid_utf8(s)) << s.size();
}

TEST(Utf8, InvalidSubpartsAreReplacedOrDropped) {
  struct Case {
    std::string bytes, replaced, ignored;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a\xe2\x82z", "a" + kMark + "z", "az"},  // one mark for a cut sequence
      {"\xff\xfe", kMark + kMark, ""},
      {"\xed\xa0\x80", kMark + kMark + kMark, ""},  // no sequence starts ED A0: three subparts
      {"\xe0\x80\x80", kMark + kMark + kMark, ""},
      {"\xc0\xaf", kMark + kMark, ""},
      {"\xf4\x90\x80\x80", kMark + kMark + kMark + kMark, ""},
      {"\xf0\x9f\x98", kMark, ""},
      {"\xf0\x9f\x98" "A", kMark + "A", "A"},
      {"\u00e9\x80\u20ac", "\u00e9" + kMark + "\u20ac", "\u00e9\u20ac"},
      {std::string(20, 'x') + "\xff" + "y", std::string(20, 'x') + kMark + "y", std::string(20, 'x') + "y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::decode_replace(c.bytes), c.replaced) << c.bytes;
    EXPECT_EQ(text::decode_ignore(c.bytes), c.ignored) << c.bytes;
    std::string appended = "pre";
    text::decode_replace_to(appended, c.bytes);
    EXPECT_EQ(appended, "pre" + c.replaced);
  }
}

TEST(Utf8, ErrorsNameTheFirstBadSequenceAsTheCodecDoes) {
  struct Case {
    std::string bytes;
    std::size_t base;
    const char* error;
  };
  const Case cases[] = {
      {"ok\nbad\xff\n", 0, "'utf-8' codec can't decode byte 0xff in position 6: invalid start byte"},
      {"\xe2\x82" "A", 0, "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"ab\xf0\x9f\x98", 0, "'utf-8' codec can't decode bytes in position 2-4: unexpected end of data"},
      {"\xe2" "A", 0, "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"\xed\xa0\x80", 0, "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xe2", 0, "'utf-8' codec can't decode byte 0xe2 in position 0: unexpected end of data"},
      {"\x80", 0, "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"},
      {"\xc0\xaf", 0, "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xff", 100000, "'utf-8' codec can't decode byte 0xff in position 100000: invalid start byte"},
      {"x\xf0\x9f", 99998, "'utf-8' codec can't decode bytes in position 99999-100000: unexpected end of data"},
      {"\u00e9\xff\xfe", 0, "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_error(c.bytes, c.base), c.error) << c.bytes;
  EXPECT_EQ(text::utf8_error("fine \u00e9 \U0001F600"), std::nullopt);
  EXPECT_EQ(text::utf8_error(""), std::nullopt);
}

TEST(Utf8, APieceWithMoreToFollowIsToldAsTheWholeWouldBe) {
  // Only a well-formed start cut short at the end waits; a bad sequence just before it is told
  // with the bytes after it in sight, as in the whole text.
  struct Case {
    std::string piece;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a\xe2\x82", std::nullopt},
      {"a\xf0", std::nullopt},
      {"\xe0\xe2\x82", "'utf-8' codec can't decode byte 0xe0 in position 10: invalid continuation byte"},
      {"\xf0\x9f\xe2", "'utf-8' codec can't decode bytes in position 10-11: invalid continuation byte"},
      {"a\xe0\x80", "'utf-8' codec can't decode byte 0xe0 in position 11: invalid continuation byte"},
      {"a\xff", "'utf-8' codec can't decode byte 0xff in position 11: invalid start byte"},
      {"a\xc0", "'utf-8' codec can't decode byte 0xc0 in position 11: invalid start byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_error(c.piece, 10, /*more_follows=*/true), c.error) << c.piece;
}

TEST(Utf8, OnlyAWellFormedStartIsHeldBackAtTheEnd) {
  struct Case {
    std::string bytes;
    std::size_t cut;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\u00e9", 0},
      {"a\U0001F600", 0},
      {"a\xc3", 1},
      {"a\xe2\x82", 2},
      {"a\xf0\x9f\x98", 3},
      {"\xf4\x8f", 2},
      {"a\xe2", 1},
      {"a\xe0\x80", 0},       // can never be completed: the error is due now
      {"a\xed\xa0", 0},
      {"a\xf4\x90\x80", 0},
      {"a\xc0", 0},            // never a lead byte
      {"a\xff", 0},
      {"a\x80", 0},
      {"\x80\x80\x80\x80", 0},
      {"\xe2\x82\xac\xe2\x82", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_cut_tail(c.bytes), c.cut) << c.bytes;
}

TEST(Utf8, CodePointsRoundTripAndBadSubpartsReadAsOneMark) {
  for (char32_t cp : {0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    text::append_utf8(s, cp);
    std::size_t i = 0;
    EXPECT_EQ(text::next_char(s, i), cp);
    EXPECT_EQ(i, s.size());
    EXPECT_TRUE(text::is_valid_utf8(s));
  }
  std::string bad = "\xe2\x82" "A";
  std::size_t i = 0;
  EXPECT_EQ(text::next_char(bad, i), U'\uFFFD');
  EXPECT_EQ(i, 2u);  // the maximal subpart, not the byte after it
  EXPECT_EQ(text::next_char(bad, i), U'A');
}

TEST(Utf8, CountsAndPrefixesGoByCodePoints) {
  const std::string s = "a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(text::count_chars(s), 4u);
  EXPECT_EQ(text::count_chars(""), 0u);
  EXPECT_EQ(text::chars_prefix_bytes(s, 0), 0u);
  EXPECT_EQ(text::chars_prefix_bytes(s, 2), 3u);
  EXPECT_EQ(text::chars_prefix_bytes(s, 3), 6u);
  EXPECT_EQ(text::chars_prefix_bytes(s, 10), s.size());
}

}  // namespace
