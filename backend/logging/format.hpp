#pragma once
// The %-format engine of log messages. Placeholders: "%s" any argument's plain text (bool as
// True/False, numbers as text::double_text writes them), "%d" an integer, "%.3f" a number with
// three decimals, "%r" a quoted text, "%%" a percent sign; flags, width and precision as printf.
// Every value's text is escaped (escape_controls), so no argument can begin a forged line.
#include "backend/platform/utf8_path.hpp"

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

namespace drovale::logging {

// One formatting argument, already reduced to a kind.
struct Arg {
  enum class Kind { text, integer, unsigned_integer, real, boolean, none } kind = Kind::text;
  std::string text;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  bool b = false;
};

std::string json_text(const boost::json::value& v);

template <class T>
Arg make_arg(const T& v) {
  Arg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::boolean, a.b = v;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::integer, a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::unsigned_integer, a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::real, a.d = v;
  } else if constexpr (std::is_same_v<D, std::filesystem::path>) {
    a.text = platform::path_text(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.text = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = Arg::Kind::none;
  } else if constexpr (std::is_same_v<D, boost::json::value>) {
    if (v.is_string()) a.text = std::string(v.get_string());
    else if (v.is_bool()) a.kind = Arg::Kind::boolean, a.b = v.get_bool();
    else if (v.is_int64()) a.kind = Arg::Kind::integer, a.i = v.get_int64();
    else if (v.is_uint64()) a.kind = Arg::Kind::unsigned_integer, a.u = v.get_uint64();
    else if (v.is_double()) a.kind = Arg::Kind::real, a.d = v.get_double();
    else if (v.is_null()) a.kind = Arg::Kind::none;
    else a.text = json_text(v);
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (!v.has_value()) a.kind = Arg::Kind::none;
    else a = make_arg(*v);
  } else {
    std::ostringstream os;
    os << v;
    a.text = os.str();
  }
  return a;
}

// The text with line breaks and other control characters written as escapes ("\n", "\r",
// "\t", "\x1b", "\u2028"), so that no value can begin a forged line; line feeds are kept when
// `keep_line_feeds` (traces).
std::string escape_controls(std::string_view text, bool keep_line_feeds = false);

// Fills the placeholders, every value's text escaped (escape_controls); a malformed format or a
// missing argument leaves the text readable.
std::string format_message(std::string_view fmt, const std::vector<Arg>& args);

}  // namespace drovale::logging
