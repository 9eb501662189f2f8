/*
 * Gives handlers typed access to a request's headers and parameters, builds the responses they
 * return, and keeps routes with their handlers in the order added.
 */
#include "backend/http/route.hpp"

#include "backend/json/writer.hpp"
#include "backend/text/ascii.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace drovale::http {

namespace {
bool iequals(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// Throws std::out_of_range when the name is absent, so a parameter that may be missing needs
// has_param first.
const ParamValue& find_param(const Request& req, std::string_view name) {
  auto it = req.params.find(name);
  if (it == req.params.end()) throw std::out_of_range("no parameter " + std::string(name));
  return it->second;
}
}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// std::get converts nothing: a value held as the string "5" throws std::bad_variant_access instead
// of giving 5.
std::int64_t Request::param_int(std::string_view name) const { return std::get<std::int64_t>(find_param(*this, name)); }

// The reference points into params and lasts only as long as that entry.
const std::string& Request::param_str(std::string_view name) const {
  return std::get<std::string>(find_param(*this, name));
}

bool Request::param_bool(std::string_view name) const { return std::get<bool>(find_param(*this, name)); }

Response Response::json(const boost::json::value& v, int status) {
  Response r;
  r.status = status;
  r.body = drovale::json::dumps(v, drovale::json::Mode::utf8);
  return r;
}

Response Response::text(std::string body, int status, std::string content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  // Clears the application/json default; put_headers sends no Content-Type when this is empty.
  r.content_type.clear();
  return r;
}

Response Response::event_stream(ChunkSource source) {
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  // Asks an nginx proxy to pass chunks on without buffering them.
  r.headers.emplace_back("X-Accel-Buffering", "no");
  r.stream = std::move(source);
  return r;
}

// May reallocate entries_, so references to its elements can dangle afterwards.
void Router::add(RouteSpec decl, Handler handler) { entries_.push_back(Entry{std::move(decl), std::move(handler)}); }

}  // namespace drovale::http
