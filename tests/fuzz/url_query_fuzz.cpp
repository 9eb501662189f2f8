// The URL and query decoder: percent_decode against a model of its rule, and the dispatcher's
// whole reading of a target (path split, decoding, route matching, typed path and query
// parameters, body records) on a small application. Input: "METHOD TARGET\nBODY".
#include "backend/text/utf8.hpp"
#include "tests/fuzz/app.hpp"
#include "tests/fuzz/support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <optional>

namespace {

namespace bj = boost::json;
using drovale::fuzz::check;

// Gives the digit's value or -1, so a caller has to test for >= 0 before using it: 'b' and 'B'
// give 11, 'g' gives -1.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%hh" is the byte; any other "%" stands as it is; "+" is a blank in query texts only.
std::string model_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as written. "%2B" becomes '+'
    // even in a query text, because the decoded byte is appended and skipped over, not looked at
    // again.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Runs one request through the dispatcher to its end on the calling thread. The completion handler
// writes to the local `out` by reference, which holds because it runs inside ioc.run(), before
// this function returns.
drovale::http::Response dispatch(drovale::http::Request& req) {
  static const drovale::http::Dispatcher dispatcher(drovale::fuzz::fuzz_router(),
                                                    [](const drovale::http::Request&, const std::string& what) {
                                                      drovale::fuzz::fail("a handler failed", what);
                                                    });
  static boost::asio::io_context ioc;
  std::optional<drovale::http::Response> out;
  boost::asio::co_spawn(ioc, dispatcher.handle(req), [&](std::exception_ptr e, drovale::http::Response r) {
    check(!e, "the dispatcher threw");
    out = std::move(r);
  });
  // The context is kept between inputs and stands stopped once a run is out of work. Without
  // restart, run() would return at once from the second input on and `out` would stay empty.
  ioc.restart();
  ioc.run();
  check(out.has_value(), "the dispatcher did not answer");
  return std::move(*out);
}

// Names are compared byte for byte, case included, and the first match wins.
std::optional<std::string> header(const drovale::http::Response& res, std::string_view name) {
  for (const auto& [n, v] : res.headers)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = drovale::fuzz::bytes(data, size);
  // The decoder sees the whole raw input, line break and body included, once for each meaning of
  // "+".
  for (bool plus : {false, true})
    check(drovale::http::percent_decode(input, plus) == model_decode(input, plus), "percent_decode differs from its rule",
          input);

  // "GET /a b\nxy" gives the method "GET", the target "/a b" and the body "xy". An input without a
  // line break has an empty body, and one without a blank has an empty target.
  auto [line, body] = drovale::fuzz::split(input, '\n');
  auto [method, target] = drovale::fuzz::split(line, ' ');
  drovale::http::Request req;
  req.method = std::string(method);
  req.target = std::string(target);
  req.body = std::string(body);
  req.headers.emplace_back("host", "127.0.0.1:7777");
  const drovale::http::Response res = dispatch(req);

  switch (res.status) {
    case 200: {
      const bj::object o = bj::parse(res.body).as_object();
      if (o.contains("item_id")) {
        check(o.at("item_id").as_int64() >= 1, "item_id below its bound was served");
        check(!o.at("q").as_string().empty(), "an empty q was served");
        if (o.contains("n")) check(o.at("n").as_int64() <= 100, "n above its bound was served");
      }
      break;
    }
    case 201: {
      const bj::object o = bj::parse(res.body).as_object();
      // The bounds hold for count_chars of the name, not for its length in bytes.
      const std::size_t chars = drovale::text::count_chars(o.at("name").as_string());
      check(chars >= 1 && chars <= 50, "a name outside its length bounds was stored");
      if (!o.at("count").is_null()) {
        const auto count = o.at("count").as_int64();
        check(count >= 0 && count <= 1000, "a count outside its bounds was stored");
      }
      break;
    }
    case 307: {
      // The path of the redirect is encoded again: it must be a URL, whatever was sent.
      const auto location = header(res, "Location");
      check(location.has_value(), "a redirect without a Location");
      // Without a '?' find gives npos, and substr then takes the whole location.
      const std::string_view path_part = std::string_view(*location).substr(0, location->find('?'));
      check(boost::urls::parse_absolute_uri(path_part).has_value(), "the redirect is not a URL", *location);
      break;
    }
    case 422: {
      const bj::value v = bj::parse(res.body);
      check(!v.at("detail").as_array().empty(), "a 422 without errors");
      for (const auto& e : v.at("detail").as_array())
        check(e.as_object().contains("loc") && e.as_object().contains("msg"), "a 422 error without loc or msg");
      break;
    }
    case 204:
    case 404:
    case 405:
      break;
    default:
      // A status with no case above, a 500 for instance, ends the run.
      drovale::fuzz::fail("an unexpected status", std::to_string(res.status));
  }
  return 0;
}
