/*
 * Pins the exact text dumps returns for Boost.JSON values, comparing whole strings so that any
 * change in spacing, member order, number format or escaping fails.
 */
#include "backend/json/writer.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using drovale::json::dumps;
using drovale::json::Mode;

TEST(JsonWriter, SpacingAndMemberOrder) {
  auto v = boost::json::parse(R"({"b":1,"a":[true,null,"x"],"c":{}})");
  EXPECT_EQ(dumps(v), R"({"b": 1, "a": [true, null, "x"], "c": {}})");
}

TEST(JsonWriter, Floats) {
  struct Case { double in; const char* out; };
  // Whole numbers keep a ".0" so they still read as floats; 1e16 already takes an exponent, and
  // 1.5e-5 pads its own to e-05.
  for (auto c : {Case{0.0, "0.0"}, Case{1734250000.5, "1734250000.5"}, Case{3.0, "3.0"},
                 Case{0.1, "0.1"}, Case{-2.5, "-2.5"}, Case{1e16, "1e+16"}, Case{1.5e-5, "1.5e-05"},
                 Case{123456789012345.0, "123456789012345.0"}}) {
    EXPECT_EQ(dumps(boost::json::value(c.in)), c.out) << c.in;
  }
}

TEST(JsonWriter, NonAsciiByMode) {
  boost::json::value v = "Привет 😀 \"q\"\n\x01";
  EXPECT_EQ(dumps(v, Mode::utf8), "\"Привет 😀 \\\"q\\\"\\n\\u0001\"");
  EXPECT_EQ(dumps(v, Mode::ensure_ascii),
            "\"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442 \\ud83d\\ude00 \\\"q\\\"\\n\\u0001\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because "\xffb" would be read as a single hex escape.
  EXPECT_EQ(dumps(boost::json::value("a\xff" "b"), Mode::ensure_ascii), "\"a\\ufffdb\"");
}
