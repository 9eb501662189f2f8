#pragma once
// A tool call's arguments: converted to the types its declared parameters name (the model may
// send "5" for 5 or "yes" for true), and the readers the tool units share.
#include "backend/tools/tool_error.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovale::tools {

using Arguments = boost::json::object;

// The arguments converted to the types of `parameters` (a JSON schema object with
// "properties"): integers and booleans; every other value as it came. Throws ToolError for an
// infinite number given for an integer.
Arguments coerce_to_parameters(const Arguments& arguments, const boost::json::object& parameters);

namespace detail {

// Missing, null, false, 0, or an empty text, array or object.
bool counts_as_absent(const boost::json::value* v);
// An integer-typed argument after coercion: a JSON integer or boolean (true is 1).
std::optional<std::int64_t> as_integer(const boost::json::value& v);
// A short description of a JSON value for failure texts.
std::string describe(const boost::json::value& v);
// A text argument: "" when missing; throws ToolError when present and not a text.
std::string text_argument(const Arguments& args, std::string_view name, bool null_is_missing = false);
// A finite number truncated toward zero, held at the nearest 64-bit value beyond that range.
std::int64_t truncated(double finite);

}  // namespace detail

}  // namespace drovale::tools
