#pragma once
// The chats route group: a project's chats under /api/projects/{project_id}/chats, and chats,
// questions (event streams), re-attaching, ratings, busy and stop under /api/chats. The literal
// paths "unrated" and "active-investigation" are declared before GET /api/chats/{chat_id}.
#include "backend/http/route.hpp"

namespace drovale::chats {

void add_routes(http::Router& router);

}  // namespace drovale::chats
