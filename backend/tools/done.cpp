/*
 * Turns the arguments of a final answer into one text: a fixed marker followed by JSON with four
 * known keys. Absent keys get defaults and other keys are dropped; the schema is not applied here.
 */
#include "backend/tools/done.hpp"

#include "backend/json/writer.hpp"

#include <boost/json/parse.hpp>

namespace drovale::tools::done {

namespace json = boost::json;

// Parsed during static initialization, so a syntax error in this literal would end the program
// before main.
const json::object TOOL_SCHEMA = json::parse(R"json({
  "type": "object",
  "properties": {
    "answer": {"type": "string", "description": "The final answer in markdown"},
    "sources": {
      "type": "array",
      "description": "Source locations that support the answer",
      "items": {
        "type": "object",
        "properties": {
          "file_path": {"type": "string"},
          "line_numbers": {"type": "string"},
          "relevance": {"type": "string"}
        },
        "required": ["file_path", "line_numbers", "relevance"]
      }
    },
    "confidence": {"type": "string", "enum": ["high", "medium", "low"]},
    "confidence_reasoning": {"type": "string"}
  },
  "required": ["answer", "sources", "confidence", "confidence_reasoning"]
})json").as_object();

std::string execute(const Arguments& arguments, std::string_view) {
  json::object result;
  auto take = [&](std::string_view key, json::value fallback) {
    // A key that is present is copied whatever its type, even null; the fallback only replaces an
    // absent one.
    const json::value* v = arguments.if_contains(key);
    result[key] = v ? *v : std::move(fallback);
  };
  take("answer", json::string());
  take("sources", json::array());
  take("confidence", json::string("low"));
  take("confidence_reasoning", json::string());
  return "INVESTIGATION_COMPLETE: " + drovale::json::dumps(result, drovale::json::Mode::utf8);
}

}  // namespace drovale::tools::done
