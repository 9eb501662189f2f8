/*
 * Turns a failure into a short name, a description and the payload of an `error` frame. Both
 * naming and payload building choose by the exception's dynamic type, and each payload takes its
 * `exc_type` from the naming function, so the two agree. The exception_ptr overloads rethrow to
 * get the type back and then hand over to the overloads that take a reference. Nothing here keeps
 * state between calls.
 */
#include "backend/modules/ai/failures.hpp"

#include "backend/http/client/client.hpp"
#include "backend/modules/ai/requests.hpp"
#include "backend/text/utf8.hpp"

#include <boost/system/system_error.hpp>

#include <new>

namespace drovale::ai {

namespace client = http::client;

// A transport failure is named by its own kind and a SigningError by its `kind` member; the other
// branches give one name per class. A type without a branch, ReplyShapeError among them, comes out
// as InternalError.
std::string failure_kind_name(const std::exception& e) {
  if (auto* t = dynamic_cast<const client::TransportError*>(&e)) return std::string(client::kind_name(t->kind()));
  if (dynamic_cast<const StatusFailure*>(&e)) return "StatusFailure";
  if (auto* s = dynamic_cast<const SigningError*>(&e)) {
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
// since rethrowing a null one is undefined. Something thrown that is no std::exception has no
// what() and gets the fixed name.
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

std::string first_chars(std::string_view text, std::size_t n) {
  // The count is in characters but the cut is in bytes: two characters of a Cyrillic text take
  // four bytes. Cutting at `n` bytes could split a character and leave invalid UTF-8 in a frame.
  return std::string(text.substr(0, drovale::text::chars_prefix_bytes(text, n)));
}

json::object error_detail(std::string code, std::string message, json::value context) {
  return json::object{{"code", std::move(code)}, {"message", std::move(message)}, {"context", std::move(context)}};
}

json::object transport_error_payload(const std::exception& e, std::string_view server_url) {
  json::object context;
  context["server_url"] = server_url;
  // Set ahead of the branches, so each payload below carries the address and the kind whichever
  // code it ends with.
  context["exc_type"] = failure_kind_name(e);
  // A transport failure that is neither unreachable nor a timeout leaves this block without a
  // return and gets the general message at the end.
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
  // The limit of 200 characters covers the kind name and the ": " as well, so a long description
  // is what gets cut.
  std::string message = first_chars(failure_kind_name(e) + ": " + e.what(), 200);
  return error_detail("DROVALE_PROTOCOL_ERROR", std::move(message), std::move(context));
}

json::object transport_error_payload(const std::exception_ptr& e, std::string_view server_url) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return transport_error_payload(ex, server_url);
  } catch (...) {
    // The substitute has no branch of its own in failure_kind_name, so the message reads
    // "InternalError: unknown failure".
    return transport_error_payload(std::runtime_error("unknown failure"), server_url);
  }
}

}  // namespace drovale::ai
