#pragma once
// The API description (OpenAPI 3.1) generated from the route declarations, and the two
// documentation pages, whose scripts come from local copies of the npm packages.
#include "backend/http/route.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <string>

namespace drovale::http {

struct ApiInfo {
  std::string title;
  std::string version;
  std::string openapi_url = "/api/openapi.json";
  std::string docs_url = "/api/docs";
  std::string redoc_url = "/api/redoc";
  std::string assets_url = "/api/docs-assets";  // + "/swagger-ui/..." and "/redoc/..."
};

// The description of every documented route, in the order they were added.
boost::json::object openapi_document(const Router& router, const ApiInfo& info);

// "read_settings" -> "Read Settings".
std::string summary_from_name(const std::string& name);

// Adds GET openapi_url (built once, at its first request, from the whole router), the two pages,
// and the page assets from `node_modules` (swagger-ui-dist and redoc). None of them is documented.
void add_docs_routes(Router& router, const ApiInfo& info, const std::filesystem::path& node_modules);

}  // namespace drovale::http
