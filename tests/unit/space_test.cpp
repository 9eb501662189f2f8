// White space: the Unicode set and its stripping over UTF-8 (invalid bytes are text), and the
// ASCII set of formats whose blanks are ASCII.
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text = drovale::text;

namespace {

TEST(Space, TheUnicodeSet) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
                             0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                             0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::string all;
  for (char32_t cp : spaces) {
    EXPECT_TRUE(text::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
    text::append_utf8(all, cp);
  }
  EXPECT_EQ(text::strip(all), "");
  EXPECT_EQ(text::rstrip("x" + all), "x");
  EXPECT_EQ(text::lstrip(all + "x"), "x");
  // Look-alikes that are not white space: zero-width space and joiners, the Mongolian vowel
  // separator, the byte-order mark, controls next to the blanks.
  for (char32_t cp : {0x00u, 0x08u, 0x0Eu, 0x1Bu, 0x21u, 0x84u, 0x86u, 0x180Eu, 0x1FFFu, 0x200Bu, 0x200Cu, 0x2060u,
                      0xFEFFu, 0xFFFDu}) {
    EXPECT_FALSE(text::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Space, StripsEitherEndOfUtf8) {
  struct Case {
    std::string in, both, left, right;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\u2003x y\u2029\n", "x y", "x y\u2029\n", " \t\u2003x y"},
      {" \n ", "", "", ""},
      {"\u00a00.10.1\u3000\u2003", "0.10.1", "0.10.1\u3000\u2003", "\u00a00.10.1"},
      {"\x1c" "a\x1f", "a", "a\x1f", "\x1c" "a"},
      {"x\u200b", "x\u200b", "x\u200b", "x\u200b"},
      // Invalid bytes are text: a lone A0 is not a no-break space, a cut U+2000 is not one.
      {"\xa0 x \xa0", "\xa0 x \xa0", "\xa0 x \xa0", "\xa0 x \xa0"},
      {" \xc2", "\xc2", "\xc2", " \xc2"},
      {"\xe2\x80 ", "\xe2\x80", "\xe2\x80 ", "\xe2\x80"},
      // A bad lead byte before a whole white-space character does not swallow it.
      {"\xe2\xe2\x80\x80", "\xe2", "\xe2\xe2\x80\x80", "\xe2"},
      {"\xf0\x9f\xc2\xa0", "\xf0\x9f", "\xf0\x9f\xc2\xa0", "\xf0\x9f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::strip(c.in), c.both) << c.in;
    EXPECT_EQ(text::lstrip(c.in), c.left) << c.in;
    EXPECT_EQ(text::rstrip(c.in), c.right) << c.in;
  }
}

TEST(Space, TheAsciiSetIsTheCLocales) {
  EXPECT_EQ(text::strip_ascii(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(text::strip_ascii(" \t "), "");
  EXPECT_EQ(text::strip_ascii("\u00a0x\u3000"), "\u00a0x\u3000");
  EXPECT_EQ(text::strip_ascii("\x1c" "x"), "\x1c" "x");
  for (int c = 0; c < 256; ++c) {
    const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(text::is_ascii_space(static_cast<char>(c)), blank) << c;
  }
}

}  // namespace
