// Letters and case forms from the program's own table: the answers of ICU's root locale.
#include "backend/text/case_map.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

using namespace drovale::text;

TEST(CaseMap, LettersAndTheirForms) {
  struct Case {
    char32_t c;
    bool letter;
    const char* lower;
    const char* upper;
  } cases[] = {
      {U'a', true, "a", "A"},           {U'M', true, "m", "M"},
      {U'ß', true, "ß", "SS"},          {U'İ', true, "i̇", "İ"},
      {U'ǅ', true, "ǆ", "Ǆ"},           {U'Σ', true, "σ", "Σ"},
      {U'ﬃ', true, "ﬃ", "FFI"},         {U'日', true, "日", "日"},
      {U'ж', true, "ж", "Ж"},           {U'𐐨', true, "𐐨", "𐐀"},  // beyond the first plane
      {U'1', false, "1", "1"},          {U'_', false, "_", "_"},
      {U'\u0301', false, "\u0301", "\u0301"},  // a combining mark is no letter
      {U'Ⅸ', false, "ⅸ", "Ⅸ"},  // a number with case forms: only letters are asked about
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_letter(c.c), c.letter) << static_cast<unsigned>(c.c);
    if (c.letter) {
      EXPECT_EQ(case_forms(c.c).lower, c.lower) << static_cast<unsigned>(c.c);
      EXPECT_EQ(case_forms(c.c).upper, c.upper) << static_cast<unsigned>(c.c);
    }
  }
}

#if !defined(_WIN32)
// The table is made from ICU; where both exist they must agree on every code point (a newer ICU
// on this machine means the table is to be made again with scripts/case_table.cpp).
TEST(CaseMap, AgreesWithIcuEverywhere) {
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && differences < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool letter = (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
    if (is_letter(static_cast<char32_t>(c)) != letter) {
      ADD_FAILURE() << "letter " << c;
      ++differences;
      continue;
    }
    if (!letter) continue;
    icu::UnicodeString lower(c), upper(c);
    lower.toLower(icu::Locale::getRoot());
    upper.toUpper(icu::Locale::getRoot());
    std::string l, u;
    lower.toUTF8String(l);
    upper.toUTF8String(u);
    const CaseForms f = case_forms(static_cast<char32_t>(c));
    if (f.lower != l || f.upper != u) {
      ADD_FAILURE() << "case forms " << c;
      ++differences;
    }
  }
}
#endif
