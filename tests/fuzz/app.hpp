/*
 * Builds one router of four routes with nothing stored behind it: a posted item is handed back and
 * forgotten, and a read answers from its own request alone. Bounds are declared as data, in
 * field_rules for the body and in each route's params, so the handlers do no checks of their own.
 */
#pragma once
// A small application on the real web layer for the HTTP targets: typed path and query
// parameters, a body record with bounds, a rest-of-path parameter and a route without a body,
// answering what they were given so that the targets can check it.
#include "backend/http/dispatch.hpp"
#include "backend/http/records.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace drovale::fuzz {

// A new member must also be named in BOOST_DESCRIBE_STRUCT and, if it is bounded or may be left
// out, in field_rules.
struct Item {
  std::string name;
  std::optional<std::int64_t> count;
  bool urgent = false;
  std::vector<std::string> tags;
};
BOOST_DESCRIBE_STRUCT(Item, (), (name, count, urgent, tags))
inline std::vector<http::FieldRule> field_rules(const Item*) {
  // The pointer argument only selects this overload by type and is never read; the strings must
  // match the member names.
  return {{"name", {.min_length = 1, .max_length = 50}},
          {"count", {.ge = 0, .le = 1000}},
          {"urgent", {.has_default = true}},
          {"tags", {.has_default = true}}};
}

// Built on the first call and then shared, so every input meets the same routes.
inline const http::Router& fuzz_router() {
  static const http::Router router = [] {
    http::Router r;
    http::RouteSpec get;
    get.method = "GET";
    get.path = "/api/items/{item_id}";
    get.name = "read_item";
    http::Param id{.name = "item_id", .ge = 1};
    http::Param q{.name = "q", .in = http::Param::In::query, .type = http::Param::Type::string, .min_length = 1};
    http::Param flag{.name = "flag", .in = http::Param::In::query, .type = http::Param::Type::boolean,
                     .required = false, .default_value = false};
    // Optional without a default, unlike flag, so the handler has to ask whether it came.
    http::Param n{.name = "n", .in = http::Param::In::query, .required = false, .le = 100};
    get.params = {id, q, flag, n};
    http::add_route<http::NoBody, http::Response>(r, get, [](http::Request& req) -> boost::asio::awaitable<http::Response> {
      boost::json::object o;
      o["item_id"] = req.param_int("item_id");
      o["q"] = req.param_str("q");
      o["flag"] = req.param_bool("flag");
      // Without n the key is left out, which keeps "not sent" apart from n=0.
      if (req.has_param("n")) o["n"] = req.param_int("n");
      co_return http::Response::json(o);
    });

    http::RouteSpec post;
    post.method = "POST";
    post.path = "/api/items";
    post.name = "create_item";
    post.status = 201;
    http::add_route<Item, Item>(r, post, [](http::Request&, Item& item) -> boost::asio::awaitable<Item> { co_return item; });

    http::RouteSpec del;
    del.method = "DELETE";
    del.path = "/api/items/{item_id}";
    del.name = "delete_item";
    del.status = 204;
    del.params = {http::Param{.name = "item_id"}};
    http::add_route<http::NoBody, http::Response>(r, del, [](http::Request&) -> boost::asio::awaitable<http::Response> {
      co_return http::Response::no_content();
    });

    http::RouteSpec files;
    files.method = "GET";
    // The rest-of-path form keeps slashes: /api/files/a/b gives file_path "a/b".
    files.path = "/api/files/{file_path:path}";
    files.name = "read_file";
    files.params = {http::Param{.name = "file_path", .type = http::Param::Type::string}};
    http::add_route<http::NoBody, http::Response>(r, files, [](http::Request& req) -> boost::asio::awaitable<http::Response> {
      boost::json::object o;
      o["file_path"] = req.param_str("file_path");
      // Counts the bytes of the request body, not of file_path.
      o["length"] = req.body.size();
      co_return http::Response::json(o);
    });
    return r;
  }();
  return router;
}

}  // namespace drovale::fuzz
