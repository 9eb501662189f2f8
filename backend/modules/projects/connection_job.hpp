#pragma once
// with_connection belongs to the database unit; this name stays for code written against it.
#include "backend/database.hpp"

namespace drovale::projects {
using database::with_connection;
}  // namespace drovale::projects
