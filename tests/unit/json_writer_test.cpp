#include "backend/json/writer.hpp"
#include "backend/text/utf8.hpp"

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
  EXPECT_EQ(dumps(boost::json::value("a\xff" "b"), Mode::ensure_ascii), "\"a\\ufffdb\"");
  // Forms that look like sequences but are none (found by the fuzzer: an overlong form went out
  // raw, and the answer was not UTF-8): an overlong form, a surrogate, a code point past
  // U+10FFFF, a sequence cut short.
  const std::pair<const char*, const char*> cases[] = {
      {"a\xc0\x8e" "b", "\"a\xef\xbf\xbd\xef\xbf\xbd" "b\""},
      {"a\xed\xa0\x80" "b", "\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\""},
      {"a\xf4\x90\x80\x80" "b", "\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\""},
      {"a\xe2\x82" "b", "\"a\xef\xbf\xbd" "b\""},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(dumps(boost::json::value(text), Mode::utf8), written) << text;
    EXPECT_TRUE(drovale::text::is_valid_utf8(dumps(boost::json::value(text), Mode::utf8))) << text;
  }
}
