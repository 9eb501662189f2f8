/*
 * Makes a temporary data folder whose settings already name the service a test server is to ask.
 */
#include "tests/support/service_env.hpp"

#include "backend/database.hpp"
#include "tests/support/server_harness.hpp"

namespace drovale::testing {

std::filesystem::path prepare_data_dir(const std::string& service_url) {
  const auto dir = make_temp_dir("drovale-data-");
  const auto db_path = dir / "app.db";
  database::init_db(db_path);
  database::Connection conn(db_path);
  // UPDATE adds no row, so init_db must already have written this key.
  conn.execute("UPDATE settings SET value = ? WHERE key = 'drovale_server_url'",
               {database::stored_form(boost::json::value(service_url))});
  conn.commit();
  return dir;
}

}  // namespace drovale::testing
