#pragma once
// How the client reads what the service answers: the status and error detail of a reply, its
// body as JSON, and an investigation reply read into what it asks of the loop (read_reply), so
// that the loop never looks at a reply's members. The local engines answer in the same shape and
// are read by the same functions.
//
// Contract: nothing here does I/O; a reply of the wrong shape is a ReplyShapeError, a body that
// is no JSON a ReplyNotJson, a refused request one of raise_for_status's kinds (failures.hpp).
#include "backend/http/client/client.hpp"
#include "backend/json/reader.hpp"
#include "backend/modules/ai/failures.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace drovale::ai {

namespace json = boost::json;

// Returns for 200-299; otherwise throws DrovaleAuthError, DrovaleServerError or StatusFailure.
void raise_for_status(const http::client::Reply& resp);
// How deeply service replies may nest arrays and objects.
inline constexpr std::size_t kMaxReplyDepth = drovale::json::kMaxDepth;
// The reply body as JSON (nesting up to kMaxReplyDepth); throws ReplyNotJson.
json::value decode_json_body(std::string_view body);
// Whether a decoded reply holds a number beyond a double's range (read as infinity): no JSON
// text can carry it, so nothing of such a reply may be stored, sent on or shown.
bool holds_non_finite(const json::value& v);

// The text of a member, `fallback` when missing, null or empty ({} and [] count as empty).
std::string member_text(const json::object& o, std::string_view key, std::string_view fallback = "");

// One tool call the service asks for. `arguments` is what the service sent: a JSON text is
// decoded (a text that does not decode gives {}), missing or null gives {}.
struct ToolCall {
  std::string id;  // "" when missing or null
  std::string name;
  json::value arguments;
};

// The reply's `done`: the answer to store and show. Members left out by the service get their
// defaults here (answer "", sources [], confidence "low", reasoning "", max_steps null).
struct FinalAnswer {
  json::value answer;
  json::value sources;
  json::value confidence;
  json::value confidence_reasoning;
  std::string forced;  // "" unless the service ended the run itself (for example "max_steps")
  json::value max_steps;
};

// A step: the text shown as the step (may be empty) and at least one call, each read with
// read_tool_call when its turn comes. A malformed call thus fails only when reached: the step
// has been shown and stored and the calls before it have run, as the service saw them asked.
struct ToolCalls {
  std::string content;
  json::array calls;
};
// One call of a step. Throws ReplyShapeError when it is not an object or has no text name.
ToolCall read_tool_call(const json::value& call);

// A reply that ends the run with an `error` frame whose payload is `error` ({code, message,
// context}).
struct Refusal {
  enum class Kind {
    service_error,   // a detail with a code of the service's own
    not_understood,  // DROVALE_PROTOCOL_ERROR naming the reply's first keys
    no_tool_calls,   // DROVALE_PROTOCOL_ERROR: the tool call list is empty
  };
  Kind kind;
  json::object error;
  std::string reply_text;  // not_understood: the reply as JSON, for the log line
};

using Reply = std::variant<FinalAnswer, ToolCalls, Refusal>;

// What a decoded reply asks for, in this order of precedence: a number beyond a double's range
// anywhere is not understood; then `done` (even null) is the final answer; then `detail`, or no
// `tool_calls` member, is a refusal; then the calls, an empty list being a refusal. Throws
// ReplyShapeError when the reply, `done` or the list has the wrong shape (a call's own shape is
// read_tool_call's).
Reply read_reply(const json::value& reply);
// The session id of the first reply ("" when missing or null). Throws ReplyShapeError when the
// reply is not an object or the id is not a text.
std::string read_session_id(const json::value& reply);

}  // namespace drovale::ai
