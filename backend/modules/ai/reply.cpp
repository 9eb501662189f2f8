/*
 * Reads what the service answers, in stages: raise_for_status sorts out refused requests,
 * decode_json_body gives the JSON, and read_reply turns it into a final answer, a step with calls
 * or a refusal. Calls are left undecoded in the step and go through read_tool_call one at a time.
 * A wrong shape is thrown, whereas a reply that is well formed but of no use becomes a Refusal
 * value. The functions share no state and copy what they return out of the reply.
 */
#include "backend/modules/ai/reply.hpp"

#include "backend/json/reader.hpp"
#include "backend/modules/settings/values.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>

namespace drovale::ai {

using settings::is_empty_value;
using settings::text_form;

std::string member_text(const json::object& o, std::string_view key, std::string_view fallback) {
  const json::value* v = o.if_contains(key);
  // The empty test also covers a missing member, so the pointer is followed only when there is a
  // value.
  return is_empty_value(v) ? std::string(fallback) : text_form(*v);
}

json::value decode_json_body(std::string_view body) {
  boost::system::error_code ec;
  std::size_t offset = 0;
  json::value value = drovale::json::parse(body, ec, &offset);
  // The parser reports through the error code; the offset is added so that the description shows
  // where decoding stopped.
  if (ec) throw ReplyNotJson(ec.message() + " at offset " + std::to_string(offset));
  return value;
}

// Walks the whole value and stops at the first hit. A literal such as 1e999 is read as infinity
// and found here; integers, texts, booleans and null always pass.
bool holds_non_finite(const json::value& v) {
  if (v.is_double()) return !std::isfinite(v.get_double());
  if (v.is_array()) return std::any_of(v.get_array().begin(), v.get_array().end(), holds_non_finite);
  if (v.is_object()) {
    for (const auto& member : v.get_object())
      if (holds_non_finite(member.value())) return true;
  }
  return false;
}

void raise_for_status(const http::client::Reply& resp) {
  if (resp.status >= 200 && resp.status <= 299) return;
  const json::object* detail = nullptr;
  // Declared outside the try because `detail` points into it and is read after that block.
  json::value decoded;
  try {
    decoded = decode_json_body(resp.body);
    // A detail that cannot be written back out is no detail: a status failure.
    if (decoded.is_object() && !holds_non_finite(decoded)) {
      if (auto* d = decoded.get_object().if_contains("detail"); d && d->is_object()) detail = &d->get_object();
    }
  } catch (const ReplyNotJson&) {
    // No detail: a status failure.
  }
  if (detail) {
    const json::value* code_v = detail->if_contains("code");
    const json::value* message_v = detail->if_contains("message");
    const json::value* context_v = detail->if_contains("context");
    const std::string code = is_empty_value(code_v) ? std::string() : text_form(*code_v);
    const std::string message = is_empty_value(message_v) ? std::string() : text_form(*message_v);
    // A context that is no object is replaced by {}, so the exceptions below can rely on having
    // one.
    json::object context = context_v && context_v->is_object() ? context_v->get_object() : json::object();
    if (code == "AUTH_ERROR") {
      const json::value* reason_v = context.if_contains("reason");
      std::string reason = is_empty_value(reason_v) ? std::string() : text_form(*reason_v);
      // A detail holding nothing but the code AUTH_ERROR gives the reason "unknown" and the
      // message "Authentication failed".
      throw DrovaleAuthError(reason.empty() ? "unknown" : reason, message.empty() ? "Authentication failed" : message);
    }
    // A code takes precedence over the HTTP status, which this exception does not carry. A detail
    // with a message but no code falls through to StatusFailure, and its message is dropped.
    if (!code.empty()) throw DrovaleServerError(code, message, std::move(context));
  }
  throw StatusFailure(resp.status);
}

namespace {

// How many of a reply's keys a not-understood refusal names.
constexpr std::size_t kMaxKeys = 10;

Refusal not_understood(const json::object& reply) {
  json::array keys;
  // Only keys go into the payload, in the order of the reply, so a number that JSON cannot carry
  // stays out of the frame. A reply with 12 keys is shown by its first 10.
  for (const auto& member : reply) {
    if (keys.size() == kMaxKeys) break;
    keys.emplace_back(member.key());
  }
  return Refusal{Refusal::Kind::not_understood,
                 error_detail("DROVALE_PROTOCOL_ERROR", "Upstream returned a response the client doesn't understand",
                               json::object{{"keys", std::move(keys)}}),
                 json::serialize(reply)};
}

FinalAnswer read_final_answer(const json::value& done_member) {
  // read_reply comes here whenever the member exists, so `done: null` ends in this exception and
  // not in an answer made of defaults.
  if (!done_member.is_object()) throw ReplyShapeError("done is not an object");
  const json::object& done = done_member.get_object();
  FinalAnswer out;
  const json::value* answer = done.if_contains("answer");
  // Defaults stand in for missing members only: an explicit null answer stays null. The same holds
  // for confidence, reasoning and max_steps, while sources also turns null into [].
  out.answer = answer ? *answer : json::value("");
  const json::value* sources = done.if_contains("sources");
  out.sources = is_empty_value(sources) ? json::value(json::array()) : *sources;
  const json::value* confidence = done.if_contains("confidence");
  out.confidence = confidence ? *confidence : json::value("low");
  const json::value* reasoning = done.if_contains("confidence_reasoning");
  out.confidence_reasoning = reasoning ? *reasoning : json::value("");
  out.forced = member_text(done, "forced");
  const json::value* max_steps = done.if_contains("max_steps");
  out.max_steps = max_steps ? *max_steps : json::value(nullptr);
  return out;
}

// A reply with a detail or without tool calls: the service's own code when the detail has one.
Refusal read_refusal(const json::object& reply) {
  // A detail that is a plain text, or has no code, is not reported as the service's own error:
  // `{"detail":"busy"}` becomes not_understood with the key "detail".
  const json::value* detail = reply.if_contains("detail");
  if (detail && detail->is_object()) {
    const json::object& d = detail->get_object();
    const json::value* code = d.if_contains("code");
    if (!is_empty_value(code)) {
      const json::value* context = d.if_contains("context");
      return Refusal{Refusal::Kind::service_error,
                     error_detail(text_form(*code), member_text(d, "message"),
                                   is_empty_value(context) ? json::value(json::object()) : *context),
                     {}};
    }
  }
  return not_understood(reply);
}

}  // namespace

Reply read_reply(const json::value& reply) {
  if (!reply.is_object()) throw ReplyShapeError("reply is not an object");
  const json::object& r = reply.get_object();
  // A number past a double's range would reach the frames and the stored messages as a text
  // no JSON reader takes.
  if (holds_non_finite(reply)) return not_understood(r);
  // Presence decides, not the value, so a reply with both `done` and `tool_calls` ends the run and
  // its calls are ignored.
  if (const json::value* done = r.if_contains("done")) return read_final_answer(*done);
  const json::value* calls = r.if_contains("tool_calls");
  // After this line `calls` is not a null pointer, which the tests below rely on. A detail wins
  // even when calls are present.
  if (r.contains("detail") || !calls) return read_refusal(r);
  // Null and {} are let through as empty and refused just below; a non-empty object or a number is
  // a wrong shape and throws.
  if (!is_empty_value(calls) && !calls->is_array()) throw ReplyShapeError("tool_calls is not a list");
  if (is_empty_value(calls)) {
    return Refusal{Refusal::Kind::no_tool_calls,
                   error_detail("DROVALE_PROTOCOL_ERROR", "Server response has no tool_calls", json::object()),
                   {}};
  }
  // Both tests above are needed for this: the value is now an array with at least one element, and
  // get_array would throw on another type.
  return ToolCalls{member_text(r, "content"), calls->get_array()};
}

ToolCall read_tool_call(const json::value& call_v) {
  if (!call_v.is_object()) throw ReplyShapeError("a tool call is not an object");
  const json::object& call = call_v.get_object();
  const json::value* name = call.if_contains("name");
  if (!name || !name->is_string()) throw ReplyShapeError("a tool call has no name");
  ToolCall out;
  out.name = std::string(name->get_string());
  const json::value* id = call.if_contains("id");
  // An id that is not a text is converted rather than refused, unlike the name, which must be a
  // text.
  if (id && !id->is_null()) out.id = text_form(*id);
  // Set first, so that missing, null and undecodable arguments all end as {} without a branch of
  // their own.
  out.arguments = json::object();
  if (const json::value* a = call.if_contains("arguments"); a && !a->is_null()) {
    if (a->is_string()) {
      boost::system::error_code ec;
      json::value parsed = drovale::json::parse(a->get_string(), ec);  // as deep as the reply may be
      // The decoded value need not be an object: the text "[1]" gives an array, and arguments sent
      // as a list are passed on the same way. Code that uses them has to check the type.
      if (!ec) out.arguments = std::move(parsed);
    } else {
      out.arguments = *a;
    }
  }
  return out;
}

std::string read_session_id(const json::value& reply) {
  if (!reply.is_object()) throw ReplyShapeError("reply is not an object");
  const json::value* sid = reply.get_object().if_contains("session_id");
  if (!sid || sid->is_null()) return {};
  // No conversion here, in contrast to a call's id: a numeric session id throws.
  if (!sid->is_string()) throw ReplyShapeError("session_id is not a text");
  return std::string(sid->get_string());
}

}  // namespace drovale::ai
