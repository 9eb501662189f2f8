#include "backend/tools/arguments.hpp"

#include "backend/text/ascii.hpp"
#include "backend/text/space.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace drovale::tools {

namespace json = boost::json;

namespace {

// A decimal number with optional sign, fraction and exponent, or inf/infinity/nan, with white
// space around it; the float conversion of a text argument.
std::optional<double> parse_float_text(std::string_view raw) {
  std::string_view s = text::strip(raw);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::string lower = text::ascii_lower(s);
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // The grammar: digits [ "." digits ] | "." digits, then an optional exponent.
  // `magnitude` is the decimal exponent of the leading non-zero digit, plus one.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  std::int64_t magnitude = 0;
  bool nonzero = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (nonzero || s[i] != '0') nonzero = true, ++magnitude;
    ++i, ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (!nonzero && s[i] == '0') --magnitude;
      nonzero = nonzero || s[i] != '0';
      ++i, ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    std::int64_t exponent = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), std::int64_t{1} << 40);
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    magnitude += exp_negative ? -exponent : exponent;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large gives infinity; too small (also "0.000...1" without an exponent) underflows to zero.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Truncation toward zero; numbers beyond 64 bits are held at the nearest 64-bit value.
json::value truncate_to_integer(double d, const json::value& original) {
  if (std::isnan(d)) return original;
  if (std::isinf(d)) throw ToolError("OverflowError", "cannot convert an infinite number to an integer");
  double t = std::trunc(d);
  if (t >= 9223372036854775807.0) return json::value(std::numeric_limits<std::int64_t>::max());
  if (t <= -9223372036854775808.0) return json::value(std::numeric_limits<std::int64_t>::min());
  return json::value(static_cast<std::int64_t>(t));
}

json::value coerce_integer(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::bool_:
      return v;
    case json::kind::double_:
      return truncate_to_integer(v.get_double(), v);
    case json::kind::string: {
      auto d = parse_float_text(v.get_string());
      return d ? truncate_to_integer(*d, v) : v;
    }
    default:
      return v;  // arrays and objects do not convert: the tool meets them as they came
  }
}

json::value coerce_boolean(const json::value& v) {
  if (v.is_bool()) return v;
  if (v.is_string()) {
    const std::string lower = text::ascii_lower(v.get_string());
    return json::value(lower == "true" || lower == "1" || lower == "yes");
  }
  return json::value(!detail::counts_as_absent(&v));
}

}  // namespace

Arguments coerce_to_parameters(const Arguments& arguments, const json::object& parameters) {
  const json::object* properties = nullptr;
  if (auto* p = parameters.if_contains("properties"); p && p->is_object()) properties = &p->get_object();
  Arguments out;
  for (const auto& [key, value] : arguments) {
    const json::value* decl = properties ? properties->if_contains(key) : nullptr;
    if (!decl || value.is_null()) {
      out.emplace(key, value);
      continue;
    }
    std::string_view type;
    if (decl->is_object())
      if (auto* t = decl->get_object().if_contains("type"); t && t->is_string()) type = t->get_string();
    if (type == "integer") out.emplace(key, coerce_integer(value));
    else if (type == "boolean") out.emplace(key, coerce_boolean(value));
    else out.emplace(key, value);
  }
  return out;
}

namespace detail {

bool counts_as_absent(const json::value* v) {
  if (!v) return true;
  switch (v->kind()) {
    case json::kind::null: return true;
    case json::kind::bool_: return !v->get_bool();
    case json::kind::int64: return v->get_int64() == 0;
    case json::kind::uint64: return v->get_uint64() == 0;
    case json::kind::double_: return v->get_double() == 0.0;
    case json::kind::string: return v->get_string().empty();
    case json::kind::array: return v->get_array().empty();
    case json::kind::object: return v->get_object().empty();
  }
  return false;
}

std::optional<std::int64_t> as_integer(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64())
    return v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v.get_uint64());
  if (v.is_bool()) return v.get_bool() ? 1 : 0;
  return std::nullopt;
}

std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    case json::kind::string: return "the text \"" + std::string(v.get_string()) + "\"";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
  }
  return "a value";
}

std::string text_argument(const Arguments& args, std::string_view name, bool null_is_missing) {
  const json::value* v = args.if_contains(name);
  if (!v || (null_is_missing && v->is_null())) return {};
  if (!v->is_string()) throw ToolError("InvalidArgument", std::string(name) + " must be a text, not " + describe(*v));
  return std::string(v->get_string());
}

std::int64_t truncated(double finite) { return truncate_to_integer(finite, json::value(finite)).get_int64(); }

}  // namespace detail

}  // namespace drovale::tools
