#pragma once
// GET /api/search: prefix search over message texts, chat titles and project names at once.
#include "backend/http/route.hpp"

namespace drovale::search {

void add_routes(http::Router& router);

}  // namespace drovale::search
