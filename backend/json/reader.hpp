#pragma once
// The one reader of JSON texts from outside or from storage (service replies, tool arguments,
// stored settings). Nesting is allowed up to kMaxDepth: far deeper than the parser's default of
// 32, which valid replies with nested tool arguments or sources exceed, and still a bound, since
// values are built and later written recursively.
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string_view>

namespace drovale::json {

inline constexpr std::size_t kMaxDepth = 1024;

// The whole text as one JSON value. On failure sets `ec` (trailing text is an error too) and
// `offset` to how far the text was read; the value is then null.
boost::json::value parse(std::string_view text, boost::system::error_code& ec, std::size_t* offset = nullptr);

}  // namespace drovale::json
