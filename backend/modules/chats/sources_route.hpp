#pragma once
// GET /api/chats/{chat_id}/sources-status: whether the sources that the chat's answers cited
// still say what they said (citations.hpp), one entry per item of each answer's `sources`.
#include "backend/http/route.hpp"

namespace drovale::chats {

void add_sources_status_route(http::Router& router);

}  // namespace drovale::chats
