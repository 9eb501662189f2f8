#pragma once
// GET and PUT /api/settings.
#include "backend/http/route.hpp"

#include <boost/json/object.hpp>

namespace drovale::settings {

void add_routes(http::Router& router);

// Reconfigures logging from a settings map (get_all_settings): log_level ("INFO" when missing),
// log_max_bytes (10485760) and log_backup_count (5) read as integers. Throws when a stored level
// is not text or a stored size does not read as an integer. Used by the start-up hook too.
void reconfigure_logging_from(const boost::json::object& settings);

}  // namespace drovale::settings
