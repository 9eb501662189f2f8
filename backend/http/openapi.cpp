/*
 * Describes the router's documented routes as an OpenAPI 3.1 document and serves it along with two
 * pages for browsing it. openapi_document walks the routes in the order they were added; operation
 * describes each one, and the schemas it refers to gather in one components object passed down
 * through the calls. add_docs_routes registers the document, the pages and their assets as routes
 * of the same router, which must outlive them. The pages are filled in once at registration, the
 * document on first request.
 */
#include "backend/http/openapi.hpp"

#include "backend/http/dispatch.hpp"
#include "backend/http/guard.hpp"
#include "backend/http/static_files.hpp"
#include "backend/json/writer.hpp"
#include "backend/text/ascii.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace drovale::http {

namespace bj = boost::json;

// "swagger_ui_html" becomes "Swagger Ui Html". Leading and trailing underscores vanish and a run
// of them gives one blank.
std::string summary_from_name(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

std::string lower(std::string s) { return text::ascii_lower(s); }

// The conventional operation id: name + path + method with every non-word character as "_".
std::string operation_id(const RouteSpec& decl) {
  // For example "get_item", "/items/{item_id}" and "GET" give "get_item_items__item_id__get".
  std::string id = decl.name + decl.path + "_" + lower(decl.method);
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return id;
}

// The template without parameter kinds: "/{full_path:path}" -> "/{full_path}".
std::string openapi_path(const std::string& path) {
  std::string out;
  bool skipping = false;
  for (char c : path) {
    // The colon starts the skipping and the closing brace ends it before being copied itself, so
    // the brace stays in the result.
    if (c == ':' ) skipping = true;
    else if (c == '}') skipping = false;
    if (!skipping) out += c;
  }
  return out;
}

bj::value param_value(const ParamValue& v) {
  // The visitor names its return type because each alternative of the variant must yield the same
  // one.
  return std::visit([](const auto& x) -> bj::value { return bj::value(x); }, v);
}

// The limits come from the same fields of Param that the dispatcher checks a value against, so the
// document and the 422 answers agree. A limit that is not set leaves no key.
bj::object param_schema(const Param& p) {
  bj::object s;
  switch (p.type) {
    case Param::Type::integer: s["type"] = "integer"; break;
    case Param::Type::string: s["type"] = "string"; break;
    case Param::Type::boolean: s["type"] = "boolean"; break;
  }
  if (p.ge) s["minimum"] = *p.ge;
  if (p.le) s["maximum"] = *p.le;
  if (p.min_length) s["minLength"] = *p.min_length;
  if (p.default_value) s["default"] = param_value(*p.default_value);
  s["title"] = summary_from_name(p.name);
  return s;
}

void add_validation_schemas(bj::object& components) {
  // Called for many routes but fills the components once. Both schemas are added together, so
  // finding the one is enough to know that the other is there.
  if (components.contains("HTTPValidationError")) return;
  components["ValidationError"] = bj::object{
      {"properties",
       bj::object{
           {"loc", bj::object{{"items", bj::object{{"anyOf", bj::array{bj::object{{"type", "string"}},
                                                                        bj::object{{"type", "integer"}}}}}},
                              {"type", "array"},
                              {"title", "Location"}}},
           {"msg", bj::object{{"type", "string"}, {"title", "Message"}}},
           {"type", bj::object{{"type", "string"}, {"title", "Error Type"}}},
       }},
      {"type", "object"},
      {"required", bj::array{"loc", "msg", "type"}},
      {"title", "ValidationError"}};
  // Refers to ValidationError by its component name; renaming that key means changing this
  // reference as well.
  components["HTTPValidationError"] = bj::object{
      {"properties",
       bj::object{{"detail", bj::object{{"items", bj::object{{"$ref", "#/components/schemas/ValidationError"}}},
                                        {"type", "array"},
                                        {"title", "Detail"}}}}},
      {"type", "object"},
      {"title", "HTTPValidationError"}};
}

// Builds the entry for one method of one path. `components` is shared by the whole document: the
// schema callbacks are handed it, and the validation schemas are added to it here.
bj::object operation(const RouteSpec& decl, bj::object& components) {
  bj::object op;
  if (!decl.tag.empty()) op["tags"] = bj::array{bj::string(decl.tag)};
  op["summary"] = decl.summary.empty() ? summary_from_name(decl.name) : decl.summary;
  op["operationId"] = operation_id(decl);
  if (!decl.params.empty()) {
    bj::array params;
    for (const auto& p : decl.params) {
      bj::object o;
      o["name"] = p.name;
      o["in"] = p.in == Param::In::path ? "path" : "query";
      // A path parameter is required whatever its declaration says. A query parameter with a
      // default is optional even if marked required, just as the dispatcher takes the default
      // before it reports a missing field.
      o["required"] = p.in == Param::In::path || (p.required && !p.default_value);
      o["schema"] = param_schema(p);
      if (!p.description.empty()) o["description"] = p.description;
      params.push_back(std::move(o));
    }
    op["parameters"] = std::move(params);
  }
  // The callback doubles as the sign that the route takes a body; without one no requestBody is
  // written.
  if (decl.request_schema) {
    op["requestBody"] = bj::object{
        {"content", bj::object{{"application/json", bj::object{{"schema", decl.request_schema(components)}}}}},
        {"required", true}};
  }
  bj::object responses;
  bj::object ok{{"description", "Successful Response"}};
  // A 204 reply has no body, so it gets no content entry. For other statuses a route without a
  // schema gets {}, which accepts any value.
  if (decl.status != 204) {
    bj::value schema = decl.response_schema ? decl.response_schema(components) : bj::value(bj::object{});
    ok["content"] = bj::object{{decl.response_media, bj::object{{"schema", std::move(schema)}}}};
  }
  responses[std::to_string(decl.status)] = std::move(ok);
  // The dispatcher can answer 422 only where there are parameters or a body to read, so other
  // routes do not list it.
  if (!decl.params.empty() || decl.request_schema) {
    add_validation_schemas(components);
    responses["422"] = bj::object{
        {"description", "Validation Error"},
        {"content", bj::object{{"application/json",
                                bj::object{{"schema", bj::object{{"$ref", "#/components/schemas/HTTPValidationError"}}}}}}}};
  }
  op["responses"] = std::move(responses);
  return op;
}

// The names in braces are replaced by fill. The inline script holds the document's URL, so its
// hash is right only if taken after the filling.
const char* kSwaggerPage = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link type="text/css" rel="stylesheet" href="{assets}/swagger-ui/swagger-ui.css">
<link rel="shortcut icon" href="{assets}/swagger-ui/favicon-32x32.png">
<title>{title} - Swagger UI</title>
</head>
<body>
<div id="swagger-ui"></div>
<script src="{assets}/swagger-ui/swagger-ui-bundle.js"></script>
<script>
const ui = SwaggerUIBundle({
  url: '{openapi}',
  dom_id: '#swagger-ui',
  layout: 'BaseLayout',
  deepLinking: true,
  showExtensions: true,
  showCommonExtensions: true,
  presets: [SwaggerUIBundle.presets.apis, SwaggerUIBundle.SwaggerUIStandalonePreset],
})
</script>
</body>
</html>
)";

// Its one script is loaded by src and so needs no hash; the inline style relies on the policy
// allowing inline styles.
const char* kRedocPage = R"(<!DOCTYPE html>
<html>
<head>
<title>{title} - ReDoc</title>
<meta charset="utf-8"/>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>body { margin: 0; padding: 0; }</style>
</head>
<body>
<noscript>ReDoc requires Javascript to function. Please enable it to browse the documentation.</noscript>
<redoc spec-url="{openapi}"></redoc>
<script src="{assets}/redoc/redoc.standalone.js"></script>
</body>
</html>
)";

// Works character by character, so the "&" of an entity just written is not escaped again.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fill(std::string page, const ApiInfo& info) {
  auto replace_all = [&page](const std::string& key, const std::string& value) {
    // The search goes on behind the inserted text, so a value that contains its own key cannot
    // loop forever.
    for (auto pos = page.find(key); pos != std::string::npos; pos = page.find(key, pos + value.size()))
      page.replace(pos, key.size(), value);
  };
  // Only the title is escaped; the two URLs go in as given.
  replace_all("{title}", html_escape(info.title));
  replace_all("{assets}", info.assets_url);
  replace_all("{openapi}", info.openapi_url);
  return page;
}

// Routes made here are left out of the document, so it does not list the documentation's own
// addresses.
RouteSpec hidden_get(std::string path, std::string name) {
  RouteSpec decl;
  decl.method = "GET";
  decl.path = std::move(path);
  decl.name = std::move(name);
  decl.documented = false;
  return decl;
}

}  // namespace

bj::object openapi_document(const Router& router, const ApiInfo& info) {
  bj::object components;
  bj::object paths;
  bj::array tags;
  for (const auto& e : router.entries()) {
    const RouteSpec& decl = e.decl;
    if (!decl.documented) continue;
    std::string path = openapi_path(decl.path);
    // Methods on the same path share one object: GET and POST on "/items" become its "get" and
    // "post". A second route with the same path and method replaces the first one's entry.
    if (!paths.contains(path)) paths[path] = bj::object{};
    paths[path].as_object()[lower(decl.method)] = operation(decl, components);
    // Each tag is listed once, in the order of its first route.
    if (!decl.tag.empty() &&
        std::none_of(tags.begin(), tags.end(), [&](const bj::value& t) { return t.at("name") == decl.tag.c_str(); }))
      tags.push_back(bj::object{{"name", decl.tag}});
  }
  bj::object doc;
  doc["openapi"] = "3.1.0";
  doc["info"] = bj::object{{"title", info.title}, {"version", info.version}};
  doc["paths"] = std::move(paths);
  if (!components.empty()) {
    // Component schemas in name order, as readers expect to browse them.
    std::vector<std::pair<std::string, bj::value>> sorted;
    // The values are moved out, so `components` must not be read after this loop. A JSON object
    // keeps insertion order, which is why the sorted pairs are put into a new one.
    for (auto& kv : components) sorted.emplace_back(std::string(kv.key()), std::move(kv.value()));
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bj::object schemas;
    for (auto& [k, v] : sorted) schemas[k] = std::move(v);
    doc["components"] = bj::object{{"schemas", std::move(schemas)}};
  }
  if (!tags.empty()) doc["tags"] = std::move(tags);
  return doc;
}

void add_docs_routes(Router& router, const ApiInfo& info, const std::filesystem::path& node_modules) {
  // Built at the first request, when every route group has been added.
  auto cached = std::make_shared<std::string>();
  const Router* whole = &router;
  router.add(hidden_get(info.openapi_url, "openapi"), [cached, whole, info](Request&) -> asio::awaitable<Response> {
    if (cached->empty()) *cached = json::dumps(openapi_document(*whole, info));
    Response r;
    r.body = *cached;
    co_return r;
  });
  auto page = [](std::string html) {
    // The order of the captures matters: the policy is computed from `html` before `html` is moved
    // into the handler. Policy and page thus come from the same bytes. The coroutine reads both
    // from the handler object, which has to live until the response is made.
    return [policy = page_policy(html), html = std::move(html)](Request&) -> asio::awaitable<Response> {
      Response r = Response::text(html, 200, "text/html; charset=utf-8");
      r.headers.emplace_back("Content-Security-Policy", policy);
      co_return r;
    };
  };
  router.add(hidden_get(info.docs_url, "swagger_ui_html"), page(fill(kSwaggerPage, info)));
  router.add(hidden_get(info.redoc_url, "redoc_html"), page(fill(kRedocPage, info)));
  // The prefixes have to match the "{assets}/swagger-ui/" and "{assets}/redoc/" addresses in the
  // page templates.
  add_static_mount(router, info.assets_url + "/swagger-ui", node_modules / "swagger-ui-dist", "swagger_ui_assets");
  add_static_mount(router, info.assets_url + "/redoc", node_modules / "redoc" / "bundles", "redoc_assets");
}

}  // namespace drovale::http
