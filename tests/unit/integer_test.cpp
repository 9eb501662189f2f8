// Decimal integers from text: the forms every reader takes, and the underscores that only the
// launcher's integer texts (port file, answers, settings texts) allow.
#include "backend/text/integer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace text = drovale::text;

namespace {

TEST(Integer, AcceptedForms) {
  using N = std::optional<std::int64_t>;
  struct Case {
    std::string in;
    N with_underscores, plain;
  };
  const Case cases[] = {
      {"8080", 8080, 8080},
      {" 8080\n", 8080, 8080},
      {"\v12\f", 12, 12},
      {"+42", 42, 42},
      {"-1", -1, -1},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"1_000", 1000, {}},
      {"1_0_0", 100, {}},
      {"1__0", {}, {}},
      {"_1", {}, {}},
      {"1_", {}, {}},
      {"-_1", {}, {}},
      {"80a", {}, {}},
      {"abc", {}, {}},
      {"", {}, {}},
      {"  ", {}, {}},
      {"+", {}, {}},
      {"-", {}, {}},
      {"+-5", {}, {}},  // one sign only
      {"-+5", {}, {}},
      {"- 1", {}, {}},
      {"1 2", {}, {}},
      {"1.0", {}, {}},
      {"1e3", {}, {}},
      {"0x10", {}, {}},
      {"\u00a012", {}, {}},            // blanks are ASCII
      {"\u0661\u0662", {}, {}},        // digits too
      {"\uff11", {}, {}},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MIN},
      {"9223372036854775808", {}, {}},
      {"-9223372036854775809", {}, {}},
      {"99999999999999999999", {}, {}},
      {"9_223_372_036_854_775_807", INT64_MAX, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::parse_integer(c.in, {.underscores = true}), c.with_underscores) << "'" << c.in << "'";
    EXPECT_EQ(text::parse_integer(c.in), c.plain) << "'" << c.in << "'";
  }
}

}  // namespace
