#pragma once
// What route groups share for their refusals: the request's language for localised messages,
// and an HttpError whose detail is an ErrorDetail without context.
#include "backend/http/route.hpp"
#include "backend/i18n.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace drovale::http {

// The language chosen by the request's Accept-Language header.
inline std::string request_lang(const Request& req) {
  auto header = req.header("accept-language");
  return i18n::get_lang(header ? std::optional<std::string_view>(*header) : std::nullopt);
}

// {"detail": {"code": code, "message": message}} with `status`.
inline HttpError coded_error(int status, std::string_view code, std::string message) {
  return HttpError(status, boost::json::object{{"code", code}, {"message", std::move(message)}});
}

}  // namespace drovale::http
