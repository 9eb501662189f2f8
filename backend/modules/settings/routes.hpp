#pragma once
// GET and PUT /api/settings.
#include "backend/http/route.hpp"

#include <boost/json/object.hpp>

namespace drovale::settings {

void add_routes(http::Router& router);

// Reconfigures logging from a settings map (get_all_settings): log_level, log_max_bytes and
// log_backup_count read as integers, each the logging's default when missing. Throws when a stored level
// is not text or a stored size does not read as an integer. Used by the start-up hook too.
void reconfigure_logging_from(const boost::json::object& settings);

}  // namespace drovale::settings
