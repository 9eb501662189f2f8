/*
 * Translates between the investigation service's HTTP messages and the values the run works with.
 * On the way out, a message is serialized once, those exact bytes are signed when signing is on,
 * and the same bytes are posted. On the way back, a status outside 2xx becomes an exception, while
 * a good body is decoded and sorted into a final answer, tool calls or a refusal. Replies of the
 * wrong shape throw ReplyShapeError, and transport_error_payload turns a caught failure into a
 * code, message and context object. Nothing is remembered between calls; the session id travels in
 * the messages.
 */
#include "backend/modules/ai/protocol.hpp"

#include "backend/config.hpp"
#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"
#include "backend/text/utf8.hpp"

#include <boost/json/serialize.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <memory>
#include <new>

namespace drovale::ai {

namespace client = http::client;

// --- failures ---

std::string failure_kind_name(const std::exception& e) {
  // The first matching type wins, so a type derived from another one in this list has to be tested
  // before its base.
  if (auto* t = dynamic_cast<const client::TransportError*>(&e)) return std::string(client::kind_name(t->kind()));
  if (dynamic_cast<const StatusFailure*>(&e)) return "StatusFailure";
  if (auto* s = dynamic_cast<const SigningError*>(&e)) {
    // There is no default case: a kind added without a case here leaves the switch and goes on to
    // the tests below.
    switch (s->kind) {
      case SigningError::Kind::key_not_decodable: return "KeyNotDecodable";
      case SigningError::Kind::key_wrong_length: return "KeyWrongLength";
      case SigningError::Kind::signing_failed: return "SigningFailed";
    }
  }
  if (dynamic_cast<const ReplyNotJson*>(&e)) return "BodyNotJson";
  if (dynamic_cast<const DrovaleAuthError*>(&e)) return "DrovaleAuthError";
  if (dynamic_cast<const DrovaleServerError*>(&e)) return "DrovaleServerError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "OutOfMemory";
  if (dynamic_cast<const boost::system::system_error*>(&e)) return "SystemError";
  return "InternalError";
}

// Rethrowing is how the type inside an exception_ptr is reached. The pointer must not be null,
// since rethrowing a null one is undefined.
std::string failure_kind_name(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return failure_kind_name(ex);
  } catch (...) {
    return "UnknownFailure";
  }
}

std::string failure_description(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

// `n` counts characters, not bytes. The count is first turned into a byte length, so the cut does
// not fall inside a multi-byte character.
std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(0, drovale::text::chars_prefix_bytes(text, n)));
}

namespace {

json::object error_detail(std::string code, std::string message, json::object context) {
  json::object out;
  out["code"] = std::move(code);
  out["message"] = std::move(message);
  out["context"] = std::move(context);
  return out;
}

}  // namespace

// Unreachable and timed-out transports get codes of their own, a status failure is split by its
// number, and whatever is left, including other transport kinds, ends in the protocol error at the
// bottom.
json::object transport_error_payload(const std::exception& e, std::string_view server_url) {
  json::object context;
  context["server_url"] = server_url;
  context["exc_type"] = failure_kind_name(e);
  if (auto* t = dynamic_cast<const client::TransportError*>(&e)) {
    if (client::is_unreachable(t->kind())) {
      return error_detail("DROVALE_UNREACHABLE", "Cannot reach " + std::string(server_url), std::move(context));
    }
    if (client::is_timeout(t->kind())) {
      context["timeout_sec"] = DROVALE_TIMEOUT;
      return error_detail("DROVALE_TIMEOUT",
                          "Server did not respond within " + std::to_string(DROVALE_TIMEOUT) + "s",
                          std::move(context));
    }
  }
  if (auto* s = dynamic_cast<const StatusFailure*>(&e)) {
    context["http_status"] = s->status;
    // A 503 becomes VLLM_ERROR, while a 404 or a 302 becomes DROVALE_PROTOCOL_ERROR; both keep the
    // number in `http_status`.
    if (s->status >= 500 && s->status <= 599) {
      return error_detail("VLLM_ERROR", "Upstream returned HTTP " + std::to_string(s->status), std::move(context));
    }
    return error_detail("DROVALE_PROTOCOL_ERROR", "Upstream returned unexpected HTTP " + std::to_string(s->status),
                        std::move(context));
  }
  // The limit of 200 characters includes the kind name and the ": " in front of the exception's
  // own text.
  std::string message = first_chars(failure_kind_name(e) + ": " + e.what(), 200);
  return error_detail("DROVALE_PROTOCOL_ERROR", std::move(message), std::move(context));
}

json::object transport_error_payload(const std::exception_ptr& e, std::string_view server_url) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return transport_error_payload(ex, server_url);
  } catch (...) {
    return transport_error_payload(std::runtime_error("unknown failure"), server_url);
  }
}

// --- settings ---

std::string base_url(const json::object& settings, bool fallback) {
  std::string url = settings::service_base_url(settings);
  // With `fallback` false an empty address comes back empty, as forward_rating asks, so the
  // default address is not put in for it.
  if (url.empty() && fallback) url = std::string(config::DEFAULT_SERVICE_URL);
  return url;
}

// --- bodies ---

std::string session_body(std::string_view question, std::string_view project_name) {
  json::object body;
  body["role"] = "user";
  body["content"] = question;
  body["project"] = project_name;
  // The returned text is both signed and sent. Serializing again for either use could change the
  // bytes and break the signature.
  return drovale::json::dumps(body, drovale::json::Mode::utf8);
}

std::string continuation_body(std::string_view session_id, const json::array& tool_results) {
  json::object body;
  body["session_id"] = session_id;
  body["tool_results"] = tool_results;
  return drovale::json::dumps(body, drovale::json::Mode::utf8);
}

std::string rating_body(std::string_view session_id, std::int64_t rating, std::string_view comment,
                        std::string_view contact) {
  json::object body;
  body["session_id"] = session_id;
  body["rating"] = rating;
  body["comment"] = comment;
  body["contact"] = contact;
  return drovale::json::dumps(body, drovale::json::Mode::utf8);
}

// --- signing ---

namespace {

// Gives 0 to 63 for the standard alphabet and -1 for the rest, so '-' and '_' of the URL-safe
// alphabet count as characters to skip.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// These deleters let unique_ptr release the OpenSSL objects on each way out of make_auth_headers,
// including its throws.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

// Collects six bits per data character and writes three bytes for each group of four. "QUI=" gives
// the values 16, 20 and 8, which make 66824; shifted right by 10 and by 2 and cut to a byte, that
// is 65 and 66, "AB". Text after completed padding is not read.
std::string base64_decode_lenient(std::string_view text) {
  std::string out;
  unsigned int acc = 0;
  int quad = 0;  // data characters of the current group of four
  int pads = 0;
  for (char c : text) {
    if (c == '=') {
      // Padding after two or three data characters completes the group and ends the input.
      if (quad >= 2 && quad + ++pads >= 4) {
        // Two data characters carry one byte, three carry two.
        if (quad == 2) {
          // Two characters hold 12 bits: the top 8 are the byte and the low 4 are dropped. "QQ=="
          // gives 1040, and 1040 >> 4 is 65, "A".
          out.push_back(static_cast<char>((acc >> 4) & 0xFF));
        } else {
          out.push_back(static_cast<char>((acc >> 10) & 0xFF));
          out.push_back(static_cast<char>((acc >> 2) & 0xFF));
        }
        return out;
      }
      // An '=' that does not complete a group is passed over, as at the start of the text or after
      // a single data character.
      continue;
    }
    const int v = base64_value(c);
    // Line breaks, spaces and other foreign characters are skipped before `pads` is reset, so a
    // line break between two '=' signs does not spoil the padding.
    if (v < 0) continue;
    // Padding has to be unbroken by data: in "QQ=Q=" the third Q cancels the first '=', and the
    // group closes as three characters and one pad.
    pads = 0;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    if (++quad == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      quad = 0;
    }
  }
  // The input ended on a whole group. Empty text also ends here and gives an empty result, which
  // the length check in make_auth_headers then refuses.
  if (quad == 0) return out;
  if (quad == 1) {
    throw SigningError(SigningError::Kind::key_not_decodable,
                       "private key is not valid base64: a lone character after the last group of four");
  }
  // Two or three characters are left without enough padding, as in "QQ" or "QQ=". They are
  // refused, not decoded as if the padding were there.
  throw SigningError(SigningError::Kind::key_not_decodable, "private key is not valid base64: incorrect padding");
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. A 64-byte signature needs 4 * 22 + 1 = 89; the returned length is 88,
  // and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body) {
  return make_auth_headers(client_id, private_key_b64, body, std::time(nullptr));
}

// Taking the time as an argument makes the result repeatable: Ed25519 signatures are
// deterministic, so the same key, body and time give the same headers.
http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body, std::time_t now) {
  const std::string timestamp = std::to_string(static_cast<long long>(now));
  const std::string seed = base64_decode_lenient(private_key_b64);
  // An Ed25519 raw private key is exactly 32 bytes, which is 44 base64 characters with padding.
  // Checking here gives a wrong length its own error kind instead of a general signing failure.
  if (seed.size() != 32) {
    throw SigningError(SigningError::Kind::key_wrong_length,
                       "private key must be 32 bytes, got " + std::to_string(seed.size()));
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The null checks come first so that the init call does not run on a missing key or context. The
  // digest argument stays null because Ed25519 does its own hashing and OpenSSL rejects a digest
  // for it.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw SigningError(SigningError::Kind::signing_failed, "cannot load the Ed25519 private key");
  }
  // The timestamp's decimal digits are followed directly by the body, with no separator. The same
  // digits go out in X-Timestamp, so the receiver can rebuild the signed text.
  const std::string message = timestamp + std::string(body);
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  // Ed25519 works with the one-shot call, not with update and final steps. `length` goes in as the
  // buffer size and comes back as the bytes written.
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != signature.size()) {
    throw SigningError(SigningError::Kind::signing_failed, "Ed25519 signing failed");
  }
  return {
      {"X-Client-ID", std::string(client_id)},
      {"X-Timestamp", timestamp},
      {"X-Signature", base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), length))},
  };
}

// --- replies ---

json::value decode_json_body(std::string_view body) {
  boost::system::error_code ec;
  std::size_t offset = 0;
  json::value value = drovale::json::parse(body, ec, &offset);
  if (ec) throw ReplyNotJson(ec.message() + " at offset " + std::to_string(offset));
  return value;
}

// Integers cannot be infinite or NaN, so only doubles are tested. Lists and objects are searched
// by recursion, which goes as deep as the value nests.
bool holds_non_finite(const json::value& v) {
  if (v.is_double()) return !std::isfinite(v.get_double());
  if (v.is_array()) return std::any_of(v.get_array().begin(), v.get_array().end(), holds_non_finite);
  if (v.is_object()) {
    for (const auto& member : v.get_object())
      if (holds_non_finite(member.value())) return true;
  }
  return false;
}

// Returns for 200 to 299 without looking at the body; for any other status it throws. A usable
// `detail` gives DrovaleAuthError or DrovaleServerError, and everything else gives StatusFailure
// with just the number.
void raise_for_status(const http::client::Reply& resp) {
  if (resp.status >= 200 && resp.status <= 299) return;
  const json::object* detail = nullptr;
  // Declared outside the try block because `detail` points into it and is read after the block
  // ends.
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
    // Copied out of the decoded body, so it can be moved into the exception; a context that is not
    // an object is replaced by an empty one.
    json::object context = context_v && context_v->is_object() ? context_v->get_object() : json::object();
    if (code == "AUTH_ERROR") {
      const json::value* reason_v = context.if_contains("reason");
      std::string reason = is_empty_value(reason_v) ? std::string() : text_form(*reason_v);
      throw DrovaleAuthError(reason.empty() ? "unknown" : reason, message.empty() ? "Authentication failed" : message);
    }
    // A detail without a code falls through to the status failure, and its message is not used.
    if (!code.empty()) throw DrovaleServerError(code, message, std::move(context));
  }
  throw StatusFailure(resp.status);
}

// --- an investigation reply, read ---

namespace {

// How many of a reply's keys a not-understood refusal names.
constexpr std::size_t kMaxKeys = 10;

// The text of a member, `fallback` when missing, null or empty.
std::string member_text(const json::object& o, std::string_view key, std::string_view fallback = "") {
  const json::value* v = o.if_contains(key);
  return is_empty_value(v) ? std::string(fallback) : text_form(*v);
}

json::object error_payload(std::string code, std::string message, json::value context) {
  return json::object{{"code", std::move(code)}, {"message", std::move(message)}, {"context", std::move(context)}};
}

// The payload names at most ten of the reply's keys, while the whole reply, serialized, goes into
// the refusal's last member.
Refusal not_understood(const json::object& reply) {
  json::array keys;
  for (const auto& member : reply) {
    if (keys.size() == kMaxKeys) break;
    keys.emplace_back(member.key());
  }
  return Refusal{Refusal::Kind::not_understood,
                 error_payload("DROVALE_PROTOCOL_ERROR", "Upstream returned a response the client doesn't understand",
                               json::object{{"keys", std::move(keys)}}),
                 json::serialize(reply)};
}

FinalAnswer read_final_answer(const json::value& done_member) {
  if (!done_member.is_object()) throw ReplyShapeError("done is not an object");
  const json::object& done = done_member.get_object();
  FinalAnswer out;
  const json::value* answer = done.if_contains("answer");
  // A missing answer becomes "", but one that is present is kept as it came, even null. `sources`
  // differs: null there becomes an empty list too.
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
  const json::value* detail = reply.if_contains("detail");
  if (detail && detail->is_object()) {
    const json::object& d = detail->get_object();
    const json::value* code = d.if_contains("code");
    if (!is_empty_value(code)) {
      const json::value* context = d.if_contains("context");
      return Refusal{Refusal::Kind::service_error,
                     error_payload(text_form(*code), member_text(d, "message"),
                                   is_empty_value(context) ? json::value(json::object()) : *context),
                     {}};
    }
  }
  // Reached when there is no detail, when it is not an object (a plain text, say), or when it has
  // no code.
  return not_understood(reply);
}

}  // namespace

Reply read_reply(const json::value& reply) {
  if (!reply.is_object()) throw ReplyShapeError("reply is not an object");
  const json::object& r = reply.get_object();
  // A number past a double's range would reach the frames and the stored messages as a text
  // no JSON reader takes.
  if (holds_non_finite(reply)) return not_understood(r);
  // The order of these tests decides mixed replies: `done` wins over everything after it, and
  // `detail` wins over `tool_calls`. A reply with both `done` and `tool_calls` is therefore a
  // final answer.
  if (const json::value* done = r.if_contains("done")) return read_final_answer(*done);
  const json::value* calls = r.if_contains("tool_calls");
  if (r.contains("detail") || !calls) return read_refusal(r);
  // A null or an empty list passes this test and becomes the no_tool_calls refusal below; a
  // non-empty value that is not a list throws.
  if (!is_empty_value(calls) && !calls->is_array()) throw ReplyShapeError("tool_calls is not a list");
  if (is_empty_value(calls)) {
    return Refusal{Refusal::Kind::no_tool_calls,
                   error_payload("DROVALE_PROTOCOL_ERROR", "Server response has no tool_calls", json::object()),
                   {}};
  }
  // The entries are not checked here. read_tool_call checks them one at a time, so a malformed
  // call throws there and not while the reply is sorted.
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
  // An id sent as a number is kept as its text; with a missing or null id the field stays as it
  // was constructed.
  if (id && !id->is_null()) out.id = text_form(*id);
  out.arguments = json::object();
  if (const json::value* a = call.if_contains("arguments"); a && !a->is_null()) {
    // Arguments may come as an object or as a text holding JSON. Text that does not parse leaves
    // the empty object, while parsed JSON of any kind is kept, so a list gets as far as
    // prepare_args, which refuses what is not an object.
    if (a->is_string()) {
      boost::system::error_code ec;
      json::value parsed = drovale::json::parse(a->get_string(), ec);  // as deep as the reply may be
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
  // An absent or null id gives an empty text instead of an error; the caller has to tell that
  // apart from a real id before continuing a session.
  if (!sid || sid->is_null()) return {};
  if (!sid->is_string()) throw ReplyShapeError("session_id is not a text");
  return std::string(sid->get_string());
}

// --- investigation messages ---

namespace {

// The texts are taken by value so that they live in the coroutine's frame across the suspension.
// The client is a reference and must outlive the call.
asio::awaitable<json::value> send_investigation_message(std::string server_url, std::string body,
                                                        http::client::Client& client, std::string client_id,
                                                        std::string private_key_b64) {
  http::client::Headers headers;
  // Signing has to come before the post, which moves the body away.
  if (signing_on(client_id, private_key_b64)) headers = make_auth_headers(client_id, private_key_b64, body);
  http::client::Reply reply = co_await client.post_json(std::move(server_url), std::move(body), std::move(headers));
  // The status is checked before decoding, so that an error body is not returned as if it were an
  // investigation reply.
  raise_for_status(reply);
  co_return decode_json_body(reply.body);
}

}  // namespace

asio::awaitable<json::value> send_new_session(std::string server_url, std::string question,
                                               std::string project_name, http::client::Client& client,
                                               std::string client_id, std::string private_key_b64) {
  co_return co_await send_investigation_message(std::move(server_url), session_body(question, project_name), client,
                                                std::move(client_id), std::move(private_key_b64));
}

asio::awaitable<json::value> send_continuation(std::string server_url, std::string session_id,
                                                json::array tool_results, http::client::Client& client,
                                                std::string client_id, std::string private_key_b64) {
  co_return co_await send_investigation_message(std::move(server_url), continuation_body(session_id, tool_results),
                                                client, std::move(client_id), std::move(private_key_b64));
}

// --- side requests ---

asio::awaitable<std::optional<std::string>> forward_rating(json::object settings, std::string session_id,
                                                            std::int64_t rating, std::string comment,
                                                            std::string contact) {
  // Building, signing and posting all sit inside the try block, so a bad key as well as a network
  // failure comes back as a text and no std::exception leaves the coroutine. An empty optional
  // means that none was thrown.
  try {
    const std::string base = base_url(settings, false);
    const std::string body = rating_body(session_id, rating, comment, contact);
    const std::string client_id = setting_text(settings, "client_id");
    const std::string key = setting_text(settings, "client_private_key");
    http::client::Headers headers;
    if (signing_on(client_id, key)) headers = make_auth_headers(client_id, key, body);
    // The rating has a client of its own with RATE_TIMEOUT, so its time limit is separate from
    // that of the investigation messages.
    http::client::Client client(RATE_TIMEOUT);
    // `body` is copied here, not moved, and is the same text the headers were signed over.
    co_await client.post_json(base + "/rate", body, std::move(headers));
    co_return std::nullopt;
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
}

}  // namespace drovale::ai
