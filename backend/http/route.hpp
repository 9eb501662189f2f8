#pragma once
// What route groups see of the web layer: requests with validated parameters, responses,
// HttpError, and typed route declarations. Beast stays behind this header.
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace drovale::http {

namespace asio = boost::asio;

// A foreseen failure of a handler: rendered as {"detail": detail} with `status`.
class HttpError : public std::exception {
 public:
  HttpError(int status, boost::json::value detail) : status_(status), detail_(std::move(detail)) {}
  int status() const { return status_; }
  const boost::json::value& detail() const { return detail_; }
  const char* what() const noexcept override { return "HttpError"; }

 private:
  int status_;
  boost::json::value detail_;
};

// A validated path or query parameter.
using ParamValue = std::variant<std::int64_t, std::string, bool>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::map<std::string, ParamValue, std::less<>> params;  // declared path and query parameters
  std::shared_ptr<void> parsed_body;  // the body record read by RouteSpec::parse_body (typed routes)
  // Set by the server once the client has closed its connection while the handler runs, so
  // long work can stop early. Never set when nobody watches (tests calling handlers directly).
  std::shared_ptr<const std::atomic<bool>> client_gone;

  // First header of that (case-insensitive) name.
  std::optional<std::string> header(std::string_view name) const;
  std::int64_t param_int(std::string_view name) const;
  const std::string& param_str(std::string_view name) const;
  bool param_bool(std::string_view name) const;
  bool has_param(std::string_view name) const { return params.find(name) != params.end(); }
};

// A chunk source for streamed bodies (event streams): returns the next chunk, or nothing at
// the end. Chunks are written to the socket as they come.
using ChunkSource = std::function<asio::awaitable<std::optional<std::string>>()>;

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  ChunkSource stream;  // when set, `body` is ignored and the answer is streamed
  // When set, sent in place of `body` without a copy (files kept in memory).
  std::shared_ptr<const std::string> shared_body;

  static Response json(const boost::json::value& v, int status = 200);
  static Response text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
  static Response no_content();  // 204, no body
  static Response event_stream(ChunkSource source);  // text/event-stream, no caching
};

// A parameter declaration: drives matching, validation (422) and the API description.
struct Param {
  enum class In { path, query };
  enum class Type { integer, string, boolean };
  std::string name;
  In in = In::path;
  Type type = Type::integer;
  bool required = true;                 // query parameters only; path parameters always are
  std::optional<ParamValue> default_value;
  std::optional<std::size_t> min_length;  // strings
  std::optional<std::int64_t> ge, le;     // integers
  std::string description;
};

// The schema of a request or response body, as a function that adds any component schemas it
// needs to `components` and returns the (possibly $ref) schema.
using SchemaFn = std::function<boost::json::value(boost::json::object& components)>;

struct RouteSpec {
  std::string method;   // "GET", "POST", "PUT", "DELETE", ...
  std::string path;     // template, e.g. "/api/chats/{chat_id}"
  std::string name;     // operation name, e.g. "read_settings"
  std::string tag;      // group tag, e.g. "settings"
  std::string summary;
  int status = 200;     // success status
  std::vector<Param> params;
  SchemaFn request_schema;   // empty: no body
  SchemaFn response_schema;  // empty: no declared answer
  std::string response_media = "application/json";  // e.g. "text/event-stream"
  bool documented = true;    // front-end routes stay out of the API description
  // Reads the body before the handler runs (set by the typed helpers of records.hpp): appends
  // validation errors to `errors` or stores the parsed record in `req.parsed_body`.
  std::function<void(Request& req, boost::json::array& errors)> parse_body;
};

using Handler = std::function<asio::awaitable<Response>(Request&)>;

// Of the routes whose path and method match a request, the first added serves it, unless a
// later one has a literal segment where it has a parameter ("/api/chats/unrated" over
// "/api/chats/{chat_id}"; the first segment where they differ decides, and a parameter beats
// a rest of path): a literal path is never shadowed, whatever the order. A path that matches
// only routes of other methods is 405, with the first of them in Allow. The typed helpers in
// records.hpp build the declaration's schemas and the body parsing on top of `add`.
class Router {
 public:
  void add(RouteSpec decl, Handler handler);

  struct Entry {
    RouteSpec decl;
    Handler handler;
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace drovale::http
