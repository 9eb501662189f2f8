#pragma once
// GET /api/search: prefix search over message texts, chat titles and project names at once.
#include "backend/http/route.hpp"

#include <string_view>

namespace drovale::search {

void add_routes(http::Router& router);

// The three statements, each taking the full-text query as its one parameter (never spliced
// into the SQL). Exposed for the benchmark's floor measurement.
extern const std::string_view SEARCH_MESSAGES_SQL;
extern const std::string_view SEARCH_CHATS_SQL;
extern const std::string_view SEARCH_PROJECTS_SQL;

}  // namespace drovale::search
