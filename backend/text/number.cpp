#include "backend/text/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace drovale::text {

void append_double(std::string& out, double v, const NonFiniteNames& names) {
  if (std::isnan(v)) {
    out += names.nan;
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? names.infinity : names.negative_infinity;
    return;
  }
  // The bounds compare the double itself: its shortest digits lie on the same side of 1e-4 and
  // 1e16 (both round-trip), so this is the rule on the decimal exponent of those digits.
  const double magnitude = std::fabs(v);
  const bool exponent = magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4);
  char buf[64];
  // Shortest round trip; the exponent form already has a sign and at least two digits.
  const auto end = std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific
                                                                    : std::chars_format::fixed).ptr;
  out.append(buf, end);
  if (!exponent && std::find(buf, end, '.') == end) out += ".0";
}

std::string double_text(double v, const NonFiniteNames& names) {
  std::string out;
  append_double(out, v, names);
  return out;
}

}  // namespace drovale::text
