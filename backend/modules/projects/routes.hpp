#pragma once
// The projects route group under /api/projects: pick_folder, list_projects, create_project,
// suggested_questions, delete_project (declared in that order, so "pick-folder" is matched
// before any id).
#include "backend/http/route.hpp"

namespace drovale::projects {

void add_routes(http::Router& router);

}  // namespace drovale::projects
