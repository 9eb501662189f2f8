#pragma once
// The one writer of the program's own JSON texts: ", " between items, ": " after names,
// floats as text::append_double writes them (shortest round trip, "3.0", "1e+16"; NaN and
// Infinity as words, as common JSON writers do).
#include <boost/json/value.hpp>
#include <string>

namespace drovale::json {

enum class Mode {
  utf8,          // frames, service bodies, tool results: non-ASCII as raw UTF-8
  ensure_ascii,  // stored values: non-ASCII as lowercase \uXXXX (surrogate pairs past U+FFFF)
};

std::string dumps(const boost::json::value& v, Mode mode = Mode::utf8);
void dump_to(std::string& out, const boost::json::value& v, Mode mode = Mode::utf8);

// A JSON string literal with its quotes, escaped the same way.
std::string quote(std::string_view text, Mode mode = Mode::utf8);

}  // namespace drovale::json
