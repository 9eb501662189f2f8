/*
 * Answers letter and case questions by binary search in the included tables, which must be sorted
 * by code point; case_forms falls back to the character itself.
 */
#include "backend/text/case_map.hpp"

#include "backend/text/utf8.hpp"

#include <algorithm>
#include <iterator>

namespace drovale::text {

namespace {

// Both ends belong to the range.
struct LetterRange {
  char32_t first, last;
};

struct CaseEntry {
  char32_t code;
  const char* lower;
  const char* upper;
};

#include "backend/text/case_table.inc"

}  // namespace

bool is_letter(char32_t c) {
  // Finds the first range starting after c; only the one before it can contain c.
  auto it = std::upper_bound(std::begin(kLetters), std::end(kLetters), c,
                             [](char32_t v, const LetterRange& r) { return v < r.first; });
  return it != std::begin(kLetters) && c <= std::prev(it)->last;
}

CaseForms case_forms(char32_t c) {
  auto it = std::lower_bound(std::begin(kCases), std::end(kCases), c,
                             [](const CaseEntry& e, char32_t v) { return e.code < v; });
  if (it != std::end(kCases) && it->code == c) return {it->lower, it->upper};
  std::string self;
  append_utf8(self, c);
  return {self, self};
}

}  // namespace drovale::text
