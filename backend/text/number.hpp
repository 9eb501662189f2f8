#pragma once
// Floating-point numbers as text: the shortest digits that read back as the same double, in
// fixed form with ".0" when there is no fraction ("3.0", "1734250000.5"), and in exponent form
// with a signed exponent of at least two digits below 1e-4 and from 1e16 on ("1e-05", "1e+16").
// The JSON writer, the log's "%s" and the text of a stored real all write numbers this way.
#include <string>
#include <string_view>

namespace drovale::text {

// The words for the values that have no digits; each format has its own.
struct NonFiniteNames {
  std::string_view nan, infinity, negative_infinity;
};
inline constexpr NonFiniteNames plain_names{"nan", "inf", "-inf"};        // log lines, stored texts
inline constexpr NonFiniteNames json_names{"NaN", "Infinity", "-Infinity"};  // the JSON writer

void append_double(std::string& out, double v, const NonFiniteNames& names = plain_names);
std::string double_text(double v, const NonFiniteNames& names = plain_names);

}  // namespace drovale::text
