#pragma once
// Turns a request into a response against a Router: matching (Router's rule), typed path and
// query parameters (422), body records (422), 404 / 405 / trailing-slash redirects, and the
// rendering of HttpError ({"detail": ...}) and unexpected failures (500, plain text
// "Internal Server Error").
#include "backend/http/route.hpp"

#include <boost/json/array.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::http {

// {"detail": detail} with the status.
Response error_response(int status, const boost::json::value& detail);
// 422 with the conventional body {"detail": [errors...]}.
Response validation_error(boost::json::array errors);
// 500, plain text.
Response internal_error();

// "%41b" -> "Ab"; '+' stays (paths) or becomes a blank (query texts); an invalid escape
// ("100%", "%zz") stays as it stands.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

class Dispatcher {
 public:
  // Called with the failure text of every exception that is not an HttpError.
  using ErrorHook = std::function<void(const Request&, const std::string& what)>;

  explicit Dispatcher(const Router& router, ErrorHook on_error = {});

  // Never throws. `req.path` and `req.params` are filled here from `req.target`.
  asio::awaitable<Response> handle(Request& req) const;

  struct Segment {
    std::string text;  // literal text, or the parameter name
    enum class Kind { literal, param, rest } kind = Kind::literal;
  };
  struct Compiled {
    const Router::Entry* entry;
    std::vector<Segment> segments;
  };

 private:
  const Router& router_;
  ErrorHook on_error_;
  std::vector<Compiled> routes_;
};

}  // namespace drovale::http
