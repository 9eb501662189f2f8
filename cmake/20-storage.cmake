# backend/storage: the database file, its schema and the settings store.
add_library(drovale_storage STATIC
  backend/storage/connection.cpp
  backend/storage/db.cpp
  backend/storage/schema.cpp
  backend/storage/setting_keys.cpp
  backend/storage/settings_store.cpp)
target_link_libraries(drovale_storage PUBLIC drovale_common drovale_config drovale_logging drovale_folders drovale_json
  drovale_text drovale_platform SQLite::SQLite3 Boost::json)
drovale_test(database_test SOURCES tests/unit/database_test.cpp LIBS drovale_core)
# The prefix index added to the full-text tables of an earlier version's file at start-up.
drovale_test(prefix_index_test SOURCES tests/integration/prefix_index_test.cpp
  LIBS drovale_server_harness drovale_core RUNS ai-drovale-server)
