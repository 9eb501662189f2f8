#pragma once
// Letters and their case forms from a table of the program's own (backend/text/case_table.inc),
// for the builds without ICU: the same answers as ICU's root locale gives for a lone character
// (full mappings, so "ß" upper is "SS").
#include <string>

namespace drovale::text {

// Whether `c` is a letter (general category L: Lu, Ll, Lt, Lm, Lo).
bool is_letter(char32_t c);

struct CaseForms {
  std::string lower, upper;  // UTF-8
};

// The lower and upper forms of `c` alone; `c` itself where it has none.
CaseForms case_forms(char32_t c);

}  // namespace drovale::text
