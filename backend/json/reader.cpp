/*
 * Parses one complete JSON text under a nesting limit and reports where a bad one stopped.
 */
#include "backend/json/reader.hpp"

#include <boost/json/stream_parser.hpp>

namespace drovale::json {

boost::json::value parse(std::string_view text, boost::system::error_code& ec, std::size_t* offset) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::stream_parser parser({}, options);
  ec = {};
  const std::size_t used = parser.write_some(text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  // Text cut short, such as "[1", fails only here; a bare number is also completed here.
  if (!ec) parser.finish(ec);
  if (offset) *offset = ec ? used : text.size();
  if (ec) return nullptr;
  return parser.release();
}

}  // namespace drovale::json
