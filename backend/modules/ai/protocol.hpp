#pragma once
// What the client sends to the investigation service and how it reads the replies: the session
// and continuation bodies, the Ed25519 request signature, the error kinds of a reply, the
// ErrorDetail payload of a failed exchange, the rating forward, and an investigation reply read
// into what it asks of the loop (read_reply), so that the loop never looks at a reply's members.
//
// Every request is awaited on the event loop through a http::client::Client; the investigation
// loop keeps one Client for its whole run and passes it to send_new_session/send_continuation.
#include "backend/http/client/client.hpp"
#include "backend/json/reader.hpp"
#include "backend/modules/settings/values.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drovale::ai {

namespace asio = boost::asio;
namespace json = boost::json;

// Seconds: investigation messages; also named by the DROVALE_TIMEOUT error payload.
inline constexpr int DROVALE_TIMEOUT = 600;
inline constexpr std::chrono::seconds RATE_TIMEOUT{10};
inline constexpr std::chrono::seconds REGISTER_TIMEOUT{30};
inline constexpr std::chrono::seconds VERSION_TIMEOUT{5};

// --- failures of a reply or of the exchange ---

// The service refused the client's credentials (detail code AUTH_ERROR).
class DrovaleAuthError : public std::runtime_error {
 public:
  DrovaleAuthError(std::string reason, std::string message)
      : std::runtime_error(message), reason(std::move(reason)), message(std::move(message)) {}
  std::string reason;
  std::string message;
};

// The service reported an error with a code of its own.
class DrovaleServerError : public std::runtime_error {
 public:
  DrovaleServerError(std::string code, std::string message, json::object context)
      : std::runtime_error(message), code(std::move(code)), message(std::move(message)), context(std::move(context)) {}
  std::string code;
  std::string message;
  json::object context;
};

// A reply outside 200-299 without a usable detail code.
class StatusFailure : public std::runtime_error {
 public:
  explicit StatusFailure(int status) : std::runtime_error("HTTP status " + std::to_string(status)), status(status) {}
  int status;
};

// The private key cannot be used; raised before anything is sent. Never holds the key itself.
class SigningError : public std::runtime_error {
 public:
  enum class Kind { key_not_decodable, key_wrong_length, signing_failed };
  SigningError(Kind kind, const std::string& description) : std::runtime_error(description), kind(kind) {}
  Kind kind;
};

// A reply body that does not decode as JSON; the description is the decoder's.
class ReplyNotJson : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One fixed short name per kind of failure (`exc_type` of payloads, head of their messages).
std::string failure_kind_name(const std::exception& e);
std::string failure_kind_name(const std::exception_ptr& e);
// The failure's description (what()).
std::string failure_description(const std::exception_ptr& e);

// The ErrorDetail {code, message, context} of a failure that is neither DrovaleAuthError nor
// DrovaleServerError. `server_url` is the base URL, without the trailing "/".
json::object transport_error_payload(const std::exception& e, std::string_view server_url);
json::object transport_error_payload(const std::exception_ptr& e, std::string_view server_url);

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// --- settings ---

// The settings readers belong to the settings module; these names stay for the engine's code.
using settings::is_empty_value;
using settings::setting_text;
using settings::strip_trailing_slashes;
using settings::text_form;

// drovale_server_url with every trailing "/" removed; with `fallback`, an empty setting gives the
// built-in service address (only the investigation loop uses it).
std::string base_url(const json::object& settings, bool fallback);
// The URL both investigation messages go to: base + "/".
inline std::string investigations_url(std::string_view base) { return std::string(base) + "/"; }
// Signing is on when both credentials are non-empty.
inline bool signing_on(std::string_view client_id, std::string_view private_key_b64) {
  return !client_id.empty() && !private_key_b64.empty();
}

// --- request bodies (the exact bytes that are signed and sent) ---

std::string session_body(std::string_view question, std::string_view project_name);
std::string continuation_body(std::string_view session_id, const json::array& tool_results);
std::string rating_body(std::string_view session_id, std::int64_t rating, std::string_view comment,
                        std::string_view contact);

// --- signing ---

// Standard base64 with "=" padding; characters outside the alphabet are skipped, wrong padding
// (or a lone trailing character) is a SigningError(key_not_decodable).
std::string base64_decode_lenient(std::string_view text);
std::string base64_encode(std::string_view bytes);

// X-Client-ID, X-Timestamp, X-Signature over timestamp + body. Throws SigningError.
http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body);
http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body, std::time_t now);

// --- replies ---

// Returns for 200-299; otherwise throws DrovaleAuthError, DrovaleServerError or StatusFailure.
void raise_for_status(const http::client::Reply& resp);
// How deeply service replies may nest arrays and objects.
inline constexpr std::size_t kMaxReplyDepth = drovale::json::kMaxDepth;
// The reply body as JSON (nesting up to kMaxReplyDepth); throws ReplyNotJson.
json::value decode_json_body(std::string_view body);
// Whether a decoded reply holds a number beyond a double's range (read as infinity): no JSON
// text can carry it, so nothing of such a reply may be stored, sent on or shown.
bool holds_non_finite(const json::value& v);

// --- an investigation reply, read ---

// A reply that does not have the shape the protocol gives. The loop ends the run with the
// message-only error frame of a crash, whose text is this error's description.
class ReplyShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// --- investigation messages: every failure is thrown to the caller ---

asio::awaitable<json::value> send_new_session(std::string server_url, std::string question,
                                               std::string project_name, http::client::Client& client,
                                               std::string client_id = "", std::string private_key_b64 = "");
asio::awaitable<json::value> send_continuation(std::string server_url, std::string session_id,
                                                json::array tool_results, http::client::Client& client,
                                                std::string client_id = "", std::string private_key_b64 = "");

// --- side requests ---

// POSTs the rating to base + "/rate" (signed when credentials are set, 10 s) and ignores the
// reply. Never throws: returns the failure's description for the caller's WARNING line
// "Failed to forward rating to server: %s", or nothing when the request went out.
asio::awaitable<std::optional<std::string>> forward_rating(json::object settings, std::string session_id,
                                                            std::int64_t rating, std::string comment,
                                                            std::string contact);

}  // namespace drovale::ai
