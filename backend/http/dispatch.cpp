#include "backend/http/dispatch.hpp"

#include "backend/http/records.hpp"
#include "backend/json/writer.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <exception>
#include <map>

namespace drovale::http {

namespace bj = boost::json;
namespace urls = boost::urls;

Response error_response(int status, const bj::value& detail) {
  bj::object body;
  body["detail"] = detail;
  return Response::json(body, status);
}

Response validation_error(bj::array errors) { return error_response(422, std::move(errors)); }

Response internal_error() { return Response::text("Internal Server Error", 500); }

namespace {

std::vector<Dispatcher::Segment> compile_template(std::string_view path) {
  std::vector<Dispatcher::Segment> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    Dispatcher::Segment s;
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string_view inner = seg.substr(1, seg.size() - 2);
      auto colon = inner.find(':');
      s.text = std::string(inner.substr(0, colon));
      s.kind = colon != std::string_view::npos && inner.substr(colon + 1) == "path" ? Dispatcher::Segment::Kind::rest
                                                                                    : Dispatcher::Segment::Kind::param;
    } else {
      s.text = std::string(seg);
    }
    out.push_back(std::move(s));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Matches the path against a compiled template; raw parameter texts go to `raw`.
bool match_path(const std::vector<Dispatcher::Segment>& segments, std::string_view path,
                std::vector<std::pair<std::string_view, std::string_view>>& raw) {
  raw.clear();
  if (path.empty() || path.front() != '/') return false;
  std::size_t pos = 1;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    if (s.kind == Dispatcher::Segment::Kind::rest) {
      if (pos > path.size()) return false;
      raw.emplace_back(s.text, path.substr(pos));
      return true;
    }
    if (pos > path.size()) return false;
    std::size_t slash = path.find('/', pos);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view seg = path.substr(pos, end - pos);
    if (s.kind == Dispatcher::Segment::Kind::literal) {
      if (seg != s.text) return false;
    } else {
      if (seg.empty()) return false;
      raw.emplace_back(s.text, seg);
    }
    bool last = i + 1 == segments.size();
    if (last) return slash == std::string_view::npos;
    if (slash == std::string_view::npos) {
      // Only a trailing rest segment may match nothing after a missing slash.
      return false;
    }
    pos = slash + 1;
  }
  return false;
}

// Whether `a` is to serve a path that `b` matches too: at the first segment where their kinds
// differ, a literal beats a parameter and a parameter beats a rest of path. Equal: the earlier.
bool more_specific(const std::vector<Dispatcher::Segment>& a, const std::vector<Dispatcher::Segment>& b) {
  using Kind = Dispatcher::Segment::Kind;
  const auto rank = [](Kind k) { return k == Kind::literal ? 2 : k == Kind::param ? 1 : 0; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (rank(a[i].kind) != rank(b[i].kind)) return rank(a[i].kind) > rank(b[i].kind);
  }
  return false;
}

bool method_matches(const std::string& route_method, std::string_view method) {
  if (route_method == "*" || route_method == method) return true;
  return route_method == "GET" && method == "HEAD";
}

std::string allow_header(const RouteSpec& decl) {
  if (decl.method == "GET") return "GET, HEAD";
  return decl.method;
}

Rule rule_of(const Param& p) {
  Rule r;
  if (p.ge) r.ge = static_cast<double>(*p.ge);
  if (p.le) r.le = static_cast<double>(*p.le);
  r.min_length = p.min_length;
  return r;
}

// Reads one raw parameter text into its declared type, appending errors.
void read_param(const Param& p, std::string_view raw, const bj::array& loc, Request& req, bj::array& errors) {
  bj::value input = bj::string(raw);
  Rule rule = rule_of(p);
  std::size_t before = errors.size();
  switch (p.type) {
    case Param::Type::integer: {
      std::int64_t v = 0;
      if (detail::read_scalar(input, v, loc, errors)) detail::check_rule(rule, static_cast<double>(v), input, loc, errors);
      if (errors.size() == before) req.params[p.name] = v;
      break;
    }
    case Param::Type::boolean: {
      bool v = false;
      if (detail::read_scalar(input, v, loc, errors)) req.params[p.name] = v;
      break;
    }
    case Param::Type::string: {
      std::string v(raw);
      detail::check_rule(rule, v, input, loc, errors);
      if (errors.size() == before) req.params[p.name] = std::move(v);
      break;
    }
  }
}

// Split by hand rather than through Boost.URL's query view: that view refuses the whole query
// for one byte outside its grammar (a raw non-ASCII letter, "{", "|", a stray "%"), while such a
// query must still be served; splitting at '&' and the first '=' is the same rule either way.
std::map<std::string, std::string, std::less<>> parse_query(std::string_view query) {
  std::map<std::string, std::string, std::less<>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    out[std::move(key)] = std::move(value);  // the last of repeated names wins
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  const urls::encoding_opts opts(plus_is_space);
  if (const auto pct = urls::make_pct_string_view(text)) return pct->decode(opts);
  // Boost.URL refuses a text with an invalid escape ("100%", "%zz", a trailing "%4") as a whole,
  // but a browser sends such a '%' as typed and the request must still be served, with that '%'
  // kept as it stands: it is escaped as "%25" and the rest decoded as usual.
  std::string mended;
  mended.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    mended += text[i];
    const auto hex = [&](std::size_t at) { return at < text.size() && urls::grammar::hexdig_chars(text[at]); };
    if (text[i] == '%' && !(hex(i + 1) && hex(i + 2))) mended += "25";
  }
  return urls::make_pct_string_view(mended)->decode(opts);
}

Dispatcher::Dispatcher(const Router& router, ErrorHook on_error) : router_(router), on_error_(std::move(on_error)) {
  for (const auto& e : router_.entries()) routes_.push_back(Compiled{&e, compile_template(e.decl.path)});
}

asio::awaitable<Response> Dispatcher::handle(Request& req) const {
  std::string_view target = req.target;
  // Split at the first '?' by hand: Boost.URL's origin-form parser refuses targets that must still
  // be served (a raw non-ASCII byte, an invalid escape, "*").
  auto q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  req.path = percent_decode(raw_path);

  // The parameter texts of the route that serves, and scratch space for the others.
  std::vector<std::pair<std::string_view, std::string_view>> raw, tried;
  const Compiled* full = nullptr;
  const Compiled* partial = nullptr;
  for (const auto& c : routes_) {
    if (!match_path(c.segments, req.path, tried)) continue;
    if (!method_matches(c.entry->decl.method, req.method)) {
      if (!partial) partial = &c;
    } else if (!full || more_specific(c.segments, full->segments)) {
      full = &c;
      raw.swap(tried);
      if (raw.empty()) break;  // all literal: no later route beats it
    }
  }

  if (!full) {
    if (partial) {
      Response r = error_response(405, "Method Not Allowed");
      r.headers.emplace_back("Allow", allow_header(partial->entry->decl));
      co_return r;
    }
    // A path that matches only with (or without) a trailing slash is redirected, as browsers expect.
    if (req.path.size() > 1 && req.path.front() == '/') {
      std::string other = req.path.back() == '/' ? req.path.substr(0, req.path.size() - 1) : req.path + "/";
      std::vector<std::pair<std::string_view, std::string_view>> scratch;
      for (const auto& c : routes_) {
        if (!match_path(c.segments, other, scratch)) continue;
        // The path that matched, encoded again: the sent one may have ended in "%2F" or held raw bytes.
        std::string location = "http://" + req.header("host").value_or("127.0.0.1") + urls::encode(other, urls::pchars + '/');
        if (!query.empty()) location += "?" + std::string(query);
        Response r = Response::text("", 307);
        r.content_type.clear();
        r.headers.emplace_back("Location", std::move(location));
        co_return r;
      }
    }
    co_return error_response(404, "Not Found");
  }

  const RouteSpec& decl = full->entry->decl;
  bj::array errors;
  std::map<std::string, std::string, std::less<>> query_values;
  bool query_parsed = false;
  for (const auto& [name, text] : raw) {
    const Param* declared = nullptr;
    for (const auto& p : decl.params)
      if (p.in == Param::In::path && p.name == name) declared = &p;
    if (declared) read_param(*declared, text, {bj::string("path"), bj::string(name)}, req, errors);
    else req.params[std::string(name)] = std::string(text);
  }
  for (const auto& p : decl.params) {
    if (p.in != Param::In::query) continue;
    if (!query_parsed) {
      query_values = parse_query(query);
      query_parsed = true;
    }
    auto it = query_values.find(p.name);
    if (it == query_values.end()) {
      if (p.default_value) req.params[p.name] = *p.default_value;
      else if (p.required)
        detail::add_error(errors, "missing", {bj::string("query"), bj::string(p.name)}, "Field required", nullptr);
      continue;
    }
    read_param(p, it->second, {bj::string("query"), bj::string(p.name)}, req, errors);
  }

  try {
    if (decl.parse_body) decl.parse_body(req, errors);
    if (!errors.empty()) co_return validation_error(std::move(errors));
    co_return co_await full->entry->handler(req);
  } catch (const HttpError& e) {
    co_return error_response(e.status(), e.detail());
  } catch (const std::exception& e) {
    if (on_error_) on_error_(req, e.what());
  } catch (...) {
    if (on_error_) on_error_(req, "unknown exception");
  }
  co_return internal_error();
}

}  // namespace drovale::http
