// The service reply reader: the status and detail of an exchange (raise_for_status), the body
// as JSON, the session id, and an investigation reply read in its order of precedence (a
// number past a double's range, then `done`, then `detail` or no `tool_calls`, then the
// calls), each call read in turn. Input: two bytes choosing the status, then the body.
#include "backend/json/writer.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "tests/fuzz/support.hpp"

#include <variant>

namespace {

namespace ai = drovale::ai;
namespace bj = boost::json;
using drovale::fuzz::check;

// What reaches a frame or the database: written, it must read back as JSON.
void writable(const bj::value& v) {
  const std::string text = drovale::json::dumps(v);
  boost::system::error_code ec;
  drovale::json::parse(text, ec);
  check(!ec, "a value from the reply is written as no JSON", text);
}

const int kStatuses[] = {200, 201, 204, 299, 300, 301, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503, 504, 599};

void check_status(int status, std::string_view body) {
  drovale::http::client::Reply resp;
  resp.status = status;
  resp.body = std::string(body);
  try {
    ai::raise_for_status(resp);
    check(status >= 200 && status <= 299, "a failed status passed", std::to_string(status));
  } catch (const ai::DrovaleAuthError& e) {
    check(status < 200 || status > 299, "a success read as a refusal");
  } catch (const ai::DrovaleServerError& e) {
    check(status < 200 || status > 299, "a success read as a service error");
    check(!e.code.empty(), "a service error without a code");
    writable(e.context);  // reaches an error frame
  } catch (const ai::StatusFailure& e) {
    check(e.status == status, "a status failure names another status");
  }
}

void check_reply(const bj::value& reply) {
  try {
    ai::read_session_id(reply);
  } catch (const ai::ReplyShapeError&) {
  }
  ai::Reply read;
  try {
    read = ai::read_reply(reply);
  } catch (const ai::ReplyShapeError&) {
    return;
  }
  const bj::object& r = reply.as_object();  // read_reply refuses what is not an object
  if (ai::holds_non_finite(reply)) {
    const auto* refusal = std::get_if<ai::Refusal>(&read);
    check(refusal && refusal->kind == ai::Refusal::Kind::not_understood, "a number past range was understood");
    writable(refusal->error);
    return;
  }
  if (r.contains("done")) {
    const auto* answer = std::get_if<ai::FinalAnswer>(&read);
    check(answer != nullptr, "a reply with done read as something else");
    for (const bj::value* v : {&answer->answer, &answer->sources, &answer->confidence, &answer->confidence_reasoning,
                               &answer->max_steps})
      writable(*v);  // stored and sent on
    return;
  }
  if (const auto* refusal = std::get_if<ai::Refusal>(&read)) {
    writable(refusal->error);
    if (refusal->kind == ai::Refusal::Kind::no_tool_calls)
      check(!r.contains("detail") && r.contains("tool_calls"), "no_tool_calls for a reply without the list");
    else
      check(r.contains("detail") || !r.contains("tool_calls") , "a reply with calls and no detail refused");
    return;
  }
  const auto* calls = std::get_if<ai::ToolCalls>(&read);
  check(calls != nullptr, "the reply read as nothing");
  check(!r.contains("detail") && !calls->calls.empty(), "calls read from a reply that has none or has a detail");
  for (const bj::value& c : calls->calls) {
    try {
      const ai::ToolCall call = ai::read_tool_call(c);
      check(!call.name.empty() || c.as_object().at("name").as_string().empty(), "a call lost its name");
      drovale::json::dumps(call.arguments);
    } catch (const ai::ReplyShapeError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = kStatuses[(data[0] * 256 + data[1]) % std::size(kStatuses)];
  const std::string_view body = drovale::fuzz::bytes(data + 2, size - 2);
  check_status(status, body);
  bj::value reply;
  try {
    reply = ai::decode_json_body(body);
  } catch (const ai::ReplyNotJson&) {
    return 0;
  }
  check_reply(reply);
  return 0;
}
