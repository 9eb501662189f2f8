// Numbers as text: the one form the JSON writer, the log and stored texts share, at the edges
// where fixed form turns into exponent form and where the shortest digits matter.
#include "backend/text/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace text = drovale::text;

namespace {

TEST(Number, ShortestRoundTripWithFixedAndExponentForms) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1734250000.5, "1734250000.5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // the last double below 1e16: still fixed
      {1e16, "1e+16"},
      {-1.5e16, "-1.5e+16"},
      {1e20, "1e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-4, "0.0001"},                                          // the smallest fixed form
      {std::nextafter(1e-4, 0.0), "9.999999999999999e-05"},      // just below: exponent form
      {1.5e-5, "1.5e-05"},
      {-1e-5, "-1e-05"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::double_text(c.in), c.out) << c.out;
    EXPECT_EQ(text::double_text(c.in, text::json_names), c.out) << c.out;  // finite: the same
  }
}

TEST(Number, ValuesWithoutDigitsTakeTheFormatsWords) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text::double_text(nan), "nan");
  EXPECT_EQ(text::double_text(inf), "inf");
  EXPECT_EQ(text::double_text(-inf), "-inf");
  EXPECT_EQ(text::double_text(nan, text::json_names), "NaN");
  EXPECT_EQ(text::double_text(inf, text::json_names), "Infinity");
  EXPECT_EQ(text::double_text(-inf, text::json_names), "-Infinity");
  std::string out = "x=";
  text::append_double(out, 2.0);  // appends, keeping what is there
  EXPECT_EQ(out, "x=2.0");
}

}  // namespace
