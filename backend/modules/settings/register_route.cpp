/*
 * Registers this client by sending the e-mail address, the contact and a machine fingerprint to
 * the configured server. register_key() reads the settings, makes one POST and sorts the outcome
 * into no exchange, an error status or a success answer. An error that the service coded itself
 * keeps its status and detail, while other upstream failures become a 502 with a REGISTER_ code. A
 * success answer must first pass unusable_answer(), which looks for a client id and a key of the
 * right form. The fingerprint is computed anew for each registration from the machine's facts.
 */
#include "backend/modules/settings/register_route.hpp"

#include "backend/http/client/client.hpp"
#include "backend/json/writer.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/settings/values.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/settings_store.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace drovale::settings {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using http::client::ErrorKind;
using http::client::TransportError;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.settings.register_route");
  return logger;
}

// Truthy the way the service's own codes are meant: present, not null, false, zero or empty.
bool has_code(const json::value& detail) {
  if (!detail.is_object()) return false;
  const json::value* code = detail.get_object().if_contains("code");
  // This has to come before the lines below, which dereference the pointer: it is null when the
  // object has no "code" member.
  if (is_empty_value(code)) return false;
  if (code->is_bool()) return code->get_bool();
  if (code->is_int64()) return code->get_int64() != 0;
  if (code->is_uint64()) return code->get_uint64() != 0;
  if (code->is_double()) return code->get_double() != 0.0;
  return true;
}

// The service's value as our answer, or an uncaught failure (500) when it cannot be written.
const json::value& passable(const json::value& v) {
  // JSON has no notation for infinity or NaN, so such a value could not be handed on as it came.
  // The argument itself is returned by reference, so the result lives no longer than the caller's
  // value.
  if (ai::holds_non_finite(v)) throw std::runtime_error("the service's answer holds a number beyond range");
  return v;
}

// A key the investigation loop can sign with: the standard base64 form of 32 bytes (43
// characters of the alphabet and one "=", which may be left off).
bool is_signing_key(std::string_view key) {
  std::string padded(key);
  // 32 bytes make ten groups of three with two bytes over: 40 characters, then three more and one
  // "=", 44 in all. A key of 43 characters gets its "=" back here; any other length fails the next
  // check.
  if (padded.size() == 43) padded += '=';
  if (padded.size() != 44 || padded.back() != '=') return false;
  // The last character was already checked as "=", so the scan stops before it. A second "=",
  // white space or the URL-safe "-" and "_" fail here. The parameter is unsigned because
  // std::isalnum is undefined for negative values.
  const bool alphabet = std::all_of(padded.begin(), padded.end() - 1, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '/';
  });
  if (!alphabet) return false;
  try {
    return ai::base64_decode_lenient(padded).size() == 32;
  } catch (const ai::SigningError&) {
    return false;
  }
}

// Why a success answer holds no credentials the client can use, or empty when it holds them.
// The front end stores only an answer this route let through, so every later question signs.
std::string_view unusable_answer(const json::value& answer) {
  // The pointer is null when the answer is not an object, so a list or a number ends as
  // "no_client_id". Past that check the object is known to exist.
  const json::object* o = answer.if_object();
  const json::value* id = o ? o->if_contains("client_id") : nullptr;
  if (!id || !id->is_string() || id->get_string().empty()) return "no_client_id";
  const json::value* key = o->if_contains("client_private_key");
  // The second name is tried only when the first is absent or null. An empty client_private_key is
  // not replaced by it and ends as "no_private_key".
  if (!key || key->is_null()) key = o->if_contains("private_key");
  if (!key || !key->is_string() || key->get_string().empty()) return "no_private_key";
  return is_signing_key(key->get_string()) ? std::string_view() : std::string_view("key_not_usable");
}

asio::awaitable<http::Response> register_key(http::Request&, RegisterKeyRequest& body) {
  json::object settings;
  {
    // The connection is given up at the end of this block, before the network call, which may wait
    // as long as REGISTER_TIMEOUT.
    auto db = co_await database::get_db();
    settings = co_await database::get_all_settings(db);
  }
  const std::string server_url = service_base_url(settings);
  if (server_url.empty()) throw http::HttpError(400, "drovale_server_url not configured in settings");

  const json::object payload{{"email", body.email}, {"contact", body.contact}, {"details", generate_fingerprint()}};
  log().info("Registering new client key: email=%s server=%s", body.email, server_url);

  http::client::Reply reply;
  // Holds the transport error beyond its catch block, so that the log line and the answer below
  // can both describe it.
  std::exception_ptr failure;
  try {
    http::client::Client client(ai::REGISTER_TIMEOUT);
    reply = co_await client.post_json(server_url + "/register", drovale::json::dumps(payload));
  } catch (const TransportError& e) {
    // A URL that no request can be built from is not an exchange failure: it ends with 500.
    if (e.kind() == ErrorKind::invalid_url) throw;
    failure = std::current_exception();
  }
  if (failure) {
    log().error("Cannot reach drovale server for registration: %s", ai::failure_description(failure));
    throw http::HttpError(502, ai::error_detail("REGISTER_UNREACHABLE", "Cannot reach registration server",
                                                json::object{{"server_url", server_url},
                                                             {"exc_type", ai::failure_kind_name(failure)}}));
  }

  // Any status outside 400 to 599 takes the success path below, where the body must still decode
  // as JSON and hold usable credentials.
  if (reply.status >= 400 && reply.status <= 599) {
    // Stays null when the body is not JSON, is not an object or has no "detail"; has_code() then
    // says no and the generic 502 follows.
    json::value detail;
    try {
      json::value decoded = ai::decode_json_body(reply.body);
      if (decoded.is_object()) {
        if (auto* d = decoded.get_object().if_contains("detail")) detail = *d;
      }
    } catch (const ai::ReplyNotJson&) {
      // No detail.
    }
    // A 409 whose detail is {"code": "X"} goes out as a 409 with that same detail, while a 500
    // with a plain text body becomes a 502 with REGISTER_INTERNAL.
    if (has_code(detail)) {
      log().error("Registration upstream error: code=%s status=%d", detail.get_object().at("code"), reply.status);
      throw http::HttpError(reply.status, passable(detail));
    }
    // The start of the body goes to the log only; the caller is told the upstream status and
    // nothing of the text.
    log().error("Registration upstream error: %d %s", reply.status, ai::first_chars(reply.body, 200));
    throw http::HttpError(502, ai::error_detail("REGISTER_INTERNAL", "Upstream returned an error during registration",
                                                json::object{{"upstream_status", reply.status}}));
  }
  // A success answer that is not JSON is not caught: 500.
  const json::value answer = passable(ai::decode_json_body(reply.body));
  if (const std::string_view problem = unusable_answer(answer); !problem.empty()) {
    // The key itself never reaches the log.
    log().error("Registration answer unusable: problem=%s", problem);
    throw http::HttpError(502, ai::error_detail("REGISTER_NO_KEY", "The service's answer held no usable signing key",
                                                json::object{{"problem", problem}}));
  }
  co_return http::Response::json(answer);
}

}  // namespace


// The order, the "|" between the parts and the decimal address are all part of the result: "a",
// "b", "c" and 5 are hashed as "a|b|c|5". Changing any of them gives the same machine a different
// fingerprint.
std::string fingerprint_of(const MachineFacts& facts) {
  const std::string text =
      facts.node + "|" + facts.system + "|" + facts.machine + "|" + std::to_string(facts.hardware_address);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Half of the 32 digest bytes are used, each written as its high and then its low four bits:
  // 0x3f becomes "3" and "f", so 16 bytes give 32 digits.
  for (int i = 0; i < 16; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

std::string generate_fingerprint() { return fingerprint_of(platform::machine_facts()); }

void add_register_routes(http::Router& router) {
  http::add_route<RegisterKeyRequest, http::Response>(router,
                                                      {.method = "POST",
                                                       .path = "/api/register-key",
                                                       .name = "register_key",
                                                       .tag = "register",
                                                       .summary = "Register Key"},
                                                      register_key);
}

}  // namespace drovale::settings
