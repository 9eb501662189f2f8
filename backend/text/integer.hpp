#pragma once
// Decimal integers read from text. Every reader accepts ASCII blanks around the number, one
// optional "+" or "-" and ASCII digits, within 64 bits; nothing else (no other digits, no
// fractions, no base prefixes, no trailing letters).
#include <cstdint>
#include <optional>
#include <string_view>

namespace drovale::text {

struct IntegerRules {
  // Single underscores between two digits ("1_000"), as the launcher's integer texts allow.
  bool underscores = false;
};

std::optional<std::int64_t> parse_integer(std::string_view text, IntegerRules rules = {});

}  // namespace drovale::text
