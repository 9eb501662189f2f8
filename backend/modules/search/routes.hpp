#pragma once
// GET /api/search: prefix search over message texts, chat titles and project names at once.
#include "backend/http/route.hpp"

#include <string>
#include <string_view>

namespace drovale::search {

void add_routes(http::Router& router);

// The full-text query of a search text: white space around it dropped, "*" appended so that the
// last word is a prefix. The text keeps its full-text syntax; text that is not valid syntax fails
// the statements.
std::string match_expression(std::string_view q);

}  // namespace drovale::search
