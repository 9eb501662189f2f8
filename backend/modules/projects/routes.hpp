#pragma once
// The projects route group under /api/projects: pick_folder, list_projects, create_project,
// suggested_questions, delete_project (declared in that order, so "pick-folder" is matched
// before any id).
#include "backend/http/route.hpp"

#include <string>
#include <string_view>

namespace drovale::projects {

void add_routes(http::Router& router);

// Tests the folder and answers its canonical path, or throws the localised 400 HttpError
// (PROJECT_PATH_NOT_FOUND / _NOT_DIRECTORY / _NOT_READABLE) with context {"path": expanded}.
// Blocking (file-system calls): handlers run it on the worker pool.
std::string _validate_path(std::string_view path, std::string_view lang);

}  // namespace drovale::projects
