#pragma once
// The ways an exchange with the investigation service fails, and how each is named and reported:
// the exception kinds the protocol throws, their fixed short names (`exc_type`), and the
// ErrorDetail {code, message, context} payloads the loop sends as `error` frames.
//
// Contract: every failure of a request, a signature or a reply is one of these kinds or a
// transport failure of the HTTP client; failure_kind_name never throws and gives one name per kind.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drovale::ai {

namespace json = boost::json;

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

// A reply that does not have the shape the protocol gives. The loop ends the run with the
// message-only error frame of a crash, whose text is this error's description.
class ReplyShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One fixed short name per kind of failure (`exc_type` of payloads, head of their messages).
std::string failure_kind_name(const std::exception& e);
std::string failure_kind_name(const std::exception_ptr& e);
// The failure's description (what()).
std::string failure_description(const std::exception_ptr& e);

// An ErrorDetail payload: {code, message, context}, in this order.
json::object error_detail(std::string code, std::string message, json::value context);

// The ErrorDetail of a failure that is neither DrovaleAuthError nor DrovaleServerError.
// `server_url` is the base URL, without the trailing "/".
json::object transport_error_payload(const std::exception& e, std::string_view server_url);
json::object transport_error_payload(const std::exception_ptr& e, std::string_view server_url);

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace drovale::ai
