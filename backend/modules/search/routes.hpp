#pragma once
// GET /api/search: prefix search over message texts, chat titles and project names at once.
#include "backend/http/route.hpp"

#include <string_view>

namespace drovale::search {

void add_routes(http::Router& router);

// The projects statement, taking the full-text query as its one parameter (never spliced into
// the SQL); the messages and chats statements are the chat store's (chats/store.hpp).
extern const std::string_view SEARCH_PROJECTS_SQL;

}  // namespace drovale::search
